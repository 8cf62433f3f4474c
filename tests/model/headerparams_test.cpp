// RFC 2231 parameters through GetHeaderParam: sections, charsets, percent escapes, the "*" form
// winning over the plain one, and hostile values.
#include "mail/model/headerparams.h"

#include <gtest/gtest.h>

#include <string>

#include "codecs/charsets.h"
#include "mail/model/kvmsgcls.h"

namespace {

TEST(GetHeaderParamRfc2231, Cases) {
  struct Case {
    const char* Name;
    const char* Value;
    const char* Expected;
  };
  const Case cases[] = {
      {"filename", "attachment; filename*=utf-8''gr%C3%BC%C3%9Fe.txt", "gr\u00fc\u00dfe.txt"},
      {"filename", "attachment; filename*=UTF-8'de'gr%c3%bc%c3%9fe.txt", "gr\u00fc\u00dfe.txt"},
      {"filename", "attachment; filename*=iso-8859-1''caf%E9.txt", "caf\u00e9.txt"},
      {"filename", "attachment; filename*=koi8-r''%F0%D2%C9%D7%C5%D4.txt",
       "\u041f\u0440\u0438\u0432\u0435\u0442.txt"},
      // RFC 2231 section 3: sections joined in the order of their numbers, quoted or not.
      {"name", "application/x; name*1*=%20rates.txt; name*0*=utf-8''%E2%82%AC", "\u20ac rates.txt"},
      {"title", "x; title*0=\"part one, \"; title*1=\"part two\"", "part one, part two"},
      {"name", "x; name*0*=us-ascii'en'a%20b; name*1=\" c\"", "a b c"},
      // The "*" form carries the real value and wins, before or after the plain one.
      {"filename", "attachment; filename=\"gr__e.txt\"; filename*=utf-8''gr%C3%BC%C3%9Fe.txt",
       "gr\u00fc\u00dfe.txt"},
      {"filename", "attachment; filename*=utf-8''a%2Eb; filename=\"c\"", "a.b"},
      {"boundary", "multipart/mixed; boundary*=''%3D_b", "=_b"},
      {"charset", "text/plain; charset*=us-ascii''utf-8", "utf-8"},
      // A bad escape stays as it is; a value without a charset keeps its bytes.
      {"filename", "attachment; filename*=utf-8''100%25%zz%4", "100%%zz%4"},
      {"filename", "attachment; filename*=''%E9", "\xe9"},
      {"filename", "attachment; filename*=utf-8''%E9", "\ufffd"},  // not UTF-8
      {"filename", "attachment; filename*=x-unknown''a%E9", "a\ufffd"},
      // "name" is not the end of "filename": each parameter's name is compared as a whole.
      {"name", "attachment; filename*=utf-8''%C3%A9.txt; name*=''b", "b"},
      // No RFC 2231 form: the plain lookup as before.
      {"filename", "attachment; filename=\"plain.txt\"", "plain.txt"},
      // Blanks and control bytes around the value go as they do for the plain form; those
      // that %XX escapes give are data.
      {"a", "a*=x\x01", "x"},
      {"a", "a*= \x01x y\x01", "x"},
      {"a", "a*0=\" x\"; a*1=\"y \"; a*2=\"\x01\"", "xy"},
      {"a", "a*=''%01x%20", "\x01x "},
      // A section is read only where a parameter starts: not from inside another's quoted
      // value, nor from a longer name that ends in the name.
      {"a", "a*0=\"a*1=xxxxxxxx\"", "a*1=xxxxxxxx"},
      {"a", "x; a*0=\"q; a*1=y\"; ba*1=z", "q; a*1=y"},
      {"a", "x; a*0=\"q\\\"; a*1=y\"", "q\"; a*1=y"},
      {"a", "x; A*0*=%41; a*01=z; a*1x=z; a*1=b", "Ab"},
      // Sections are joined up to the first missing number.
      {"a", "x; a*0=p; a*2=r; a*1=q; a*4=t", "pqr"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetHeaderParam(c.Name, c.Value), c.Expected) << c.Value;
}

TEST(GetHeaderParamRfc2231, PercentDecode) {
  EXPECT_EQ(PercentDecode("a%41%4a%4A"), "aAJJ");
  EXPECT_EQ(PercentDecode("%"), "%");
  EXPECT_EQ(PercentDecode("%4"), "%4");
  EXPECT_EQ(PercentDecode("%G1%1"), "%G1%1");
  EXPECT_EQ(PercentDecode(std::string("%00", 3)), std::string(1, '\0'));
}

TEST(GetHeaderParamRfc2231, HostileValuesNeverThrow) {
  const std::string long_charset = "attachment; filename*=" + std::string(10000, 'c') + "''a%E9%C3";
  std::string name;
  EXPECT_NO_THROW(name = GetHeaderParam("filename", long_charset));
  EXPECT_EQ(name, "a\ufffd\ufffd");
  // Huge and repeated section numbers, sections without a first one, no "=".
  const char* values[] = {
      "x; filename*99999999999999999999*=a",
      "x; filename*1*=%C3; filename*1*=%A9; filename*3=b",
      "x; filename*",
      "x; filename*0*",
      "x; filename*0*=\"unclosed",
  };
  for (const char* value : values) {
    std::string result;
    EXPECT_NO_THROW(result = GetHeaderParam("filename", value)) << value;
  }
  // Of a repeated number the first wins; sections after a missing number are dropped.
  EXPECT_EQ(GetHeaderParam("filename", "x; filename*0*=%C3; filename*0*=%A9; filename*2=b"),
            "\xc3");
  EXPECT_EQ(GetHeaderParam("filename", "x; filename*0*=\"unclosed"), "unclosed");
  // Many sections in one value take time in proportion to their number.
  std::string many = "x";
  for (int i = 0; i < 2000; ++i) many += "; f*" + std::to_string(i) + "*=%41";
  EXPECT_EQ(GetHeaderParam("f", many), std::string(2000, 'A'));
}

}  // namespace
