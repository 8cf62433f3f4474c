// The mail client base.
#include "mail/client/kvmb.h"

#include "classlib/typinfo.h"

using namespace kvcl;

// Frames a dialogue around the derived class: opening prepares the socket and leaves connecting to
// Login, closing lets Logout speak before the socket goes, and both test Connected first.
TkvMailBase::TkvMailBase(TComponent* AOwner) : TqnSocket(AOwner) {}

void TkvMailBase::OpenConnection() {
  if (Connected()) return;
  Open();
  // An exception from Login leaves without a Close, so the caller must run CloseConnection, as
  // TkvSMTP::Send does.
  Login();
}

void TkvMailBase::CloseConnection() {
  if (!Connected()) return;
  try {
    Logout();
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

namespace {

// TimeOut goes through accessors because it lives in the object Counter points to, out of a member
// pointer's reach.
const TClassInfo& kMailBaseClass =
    PublishClass<TkvMailBase, TqnSocket>("TkvMailBase")
        .String("Server", &TkvMailBase::Server)
        .Integer("DefaultPort", &TkvMailBase::DefaultPort)
        .Integer(
            "TimeOut", [](TkvMailBase& socket) { return socket.Counter->TimeOut; },
            [](TkvMailBase& socket, int32_t value) { socket.Counter->TimeOut = value; })
        .Default(60)
        .Event("OnOpen", &TkvMailBase::OnOpen)
        .Event("OnClosing", &TkvMailBase::OnClosing)
        .Event("OnClosed", &TkvMailBase::OnClosed)
        .Event("OnCancel", &TkvMailBase::OnCancel)
        .Event("OnError", &TkvMailBase::OnError);

}  // namespace
