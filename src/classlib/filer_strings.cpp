// How string lists are stored in form descriptions: one defined property "Strings", a list of
// the lines as string values (`Items.Strings = ('one' 'two')`), written only when there are
// lines.
#include "classlib/filer.h"
#include "classlib/stringlist.h"

using namespace kvcl;

void TStrings::DefineProperties(TFiler& Filer) {
  Filer.DefineProperty(
      "Strings",
      [this](TReader& Reader) {
        Reader.ReadListBegin();
        Clear();
        while (!Reader.EndOfList()) Add(Reader.ReadString());
        Reader.ReadListEnd();
      },
      [this](TWriter& Writer) {
        Writer.WriteListBegin();
        for (int i = 0; i < Count(); ++i) Writer.WriteString(Get(i));
        Writer.WriteListEnd();
      },
      Count() > 0);
}

static const TClassInfo& kStringsClass = PublishClass<TStrings>("TStrings");
static const TClassInfo& kStringListClass = PublishClass<TStringList, TStrings>("TStringList");
