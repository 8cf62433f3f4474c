# Writes a C++ file that registers a text form description (a .dfm file) as a form resource
# under the class name of its root object, so the form finds it by class when it is created.
# cmake -DINPUT=<file.dfm> -DOUTPUT=<file.cpp> -P EmbedForm.cmake
file(READ ${INPUT} text)
string(REGEX MATCH "^[ \t\r\n]*(object|inherited|inline)[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*:[ \t]*([A-Za-z_][A-Za-z0-9_]*)" root "${text}")
if(NOT root)
  message(FATAL_ERROR "${INPUT}: a form description starts with 'object Name: TClass'")
endif()
set(class_name ${CMAKE_MATCH_2})
# The bytes as hexadecimal, so any character of the text survives.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
get_filename_component(source_name ${INPUT} NAME)
file(WRITE ${OUTPUT}.tmp "// Generated from ${source_name} at build time: the form description of ${class_name}.
#include <string>

#include \"classlib/forms.h\"

namespace {
const char kFormText[] = {
    ${bytes}};

struct FormResourceRegistration {
  FormResourceRegistration() { kvcl::RegisterFormResource(\"${class_name}\", std::string(kFormText, sizeof kFormText)); }
} registration;
}  // namespace
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
