// Provisional address editing until the address editor dialog is built.
// The dialog replaces this file with the real TkvMailAddress::Edit.
#include "classlib/sysutils.h"
#include "mail/model/kvmsgcls.h"

void TkvMailAddress::Edit() { throw Exception("TkvMailAddress.Edit is not available yet"); }
