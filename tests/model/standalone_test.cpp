// The model linked alone, as this suite links it: the message coders and the address dialog
// belong to the areas above it (mime, ui), which register them with the model. Without them
// the operations they carry raise EMessageError naming the part that is not linked, and change
// nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "classlib/streams.h"
#include "classlib/typinfo.h"
#include "common/exceptions.h"
#include "mail/model/kvmsg.h"
#include "model/printers.h"

using namespace kvcl;

namespace {

using ::testing::HasSubstr;

// The text of the EMessageError that operation raises; a marker when it raises none.
std::string RaisedText(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const EMessageError& error) {
    return error.what();
  }
  return "(no EMessageError raised)";
}

template <typename Message>
std::string Save() {
  Message message(nullptr);
  message.Subject = "Draft";
  message.Body()->Add("text");
  TMemoryStream stream;
  std::string raised = RaisedText([&] { message.SaveToStream(stream); });
  EXPECT_EQ(stream.Size(), 0);  // nothing written
  return raised;
}

template <typename Message>
std::string Load() {
  TMemoryStream stream;
  stream.WriteString("From: Ann <ann@example.com>\r\nSubject: Hello\r\n\r\nBody\r\n");
  stream.SetPosition(0);
  Message message(nullptr);
  message.Subject = "Draft";
  std::string raised = RaisedText([&] { message.LoadFromStream(stream); });
  EXPECT_EQ(stream.Position(), 0);  // nothing read
  EXPECT_EQ(message.Subject, "Draft");
  EXPECT_EQ(message.Sender()->Address, "");
  EXPECT_EQ(message.Headers()->Count(), 0);
  EXPECT_EQ(message.Body()->Count(), 0);
  return raised;
}

std::string Edit() {
  TkvMailAddress address;
  address.Name = "Ann";
  address.Address = "ann@example.com";
  std::string raised = RaisedText([&] { address.Edit(); });
  EXPECT_EQ(address.Name, "Ann");
  EXPECT_EQ(address.Address, "ann@example.com");
  return raised;
}

struct MissingPart {
  const char* operation;
  const char* missing;
  std::string (*run)();  // runs the operation, checks that it changed nothing, returns its error
};

void PrintTo(const MissingPart& part, std::ostream* out) {
  *out << part.operation;
}

class ModelAlone : public ::testing::TestWithParam<MissingPart> {};

TEST_P(ModelAlone, RaisesTheMissingPartAndChangesNothing) {
  const std::string raised = GetParam().run();
  EXPECT_THAT(raised, HasSubstr(GetParam().missing));
  EXPECT_THAT(raised, HasSubstr("is not linked into this program"));
}

INSTANTIATE_TEST_SUITE_P(
    Operations, ModelAlone,
    ::testing::Values(MissingPart{"MessageSaved", "the MIME encoder", Save<TkvMessage>},
                      MissingPart{"MessageLoaded", "the MIME decoder", Load<TkvMessage>},
                      MissingPart{"ArticleSaved", "the MIME encoder", Save<TkvArticle>},
                      MissingPart{"ArticleLoaded", "the MIME decoder", Load<TkvArticle>},
                      MissingPart{"AddressEdited", "the address editor dialog", Edit}),
    [](const ::testing::TestParamInfo<MissingPart>& info) { return info.param.operation; });

// The published classes of the forms layer and of the dialog register themselves while the
// program starts, so a class unknown here is one whose object is not linked.
TEST(ModelAlone, LinksNoFormsAndNoDialog) {
  ASSERT_NE(GetClass("TkvMessage"), nullptr);  // the lookup sees the classes that are linked
  for (const char* name : {"TForm", "TEdit", "TButton", "TLabel", "TMailAddressDlg"})
    EXPECT_EQ(GetClass(name), nullptr) << name;
}

}  // namespace
