# Run first at install time, with KV_INSTALL_DIRS set to the destinations (relative to the
# prefix): stops before anything is copied when one of them cannot be created or written,
# naming it, so a prefix without write permission is never half-installed.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
foreach(dir ${KV_INSTALL_DIRS})
  # The nearest directory that exists is where the first file or directory will be made.
  set(existing "${root}/${dir}")
  while(NOT IS_DIRECTORY "${existing}" AND NOT existing STREQUAL "/" AND NOT existing STREQUAL "")
    get_filename_component(existing "${existing}" DIRECTORY)
  endwhile()
  if(existing STREQUAL "")
    set(existing .)
  endif()
  execute_process(COMMAND test -w "${existing}" RESULT_VARIABLE not_writable)
  if(not_writable)
    message(FATAL_ERROR "cannot install into ${root}: ${existing} is not writable "
                        "(choose another prefix, e.g. make install PREFIX=$HOME/.local)")
  endif()
endforeach()
