// The mail client base: a socket component that publishes the settings every mail client
// needs and frames a protocol dialogue with an opening (Login) and a closing (Logout) exchange.
#pragma once

#include "classlib/visibility.h"
#include "net/qnsocket.h"

KV_PUBLIC_BEGIN

class TkvMailBase : public TqnSocket {
 public:
  explicit TkvMailBase(TComponent* AOwner);

  // Connects the prepared socket and runs the protocol's opening exchange; raises on failure.
  virtual void Login() = 0;
  // Runs the protocol's closing exchange while the socket is connected; raises on failure.
  virtual void Logout() = 0;

  // Open and Login, unless the socket is connected already.
  void OpenConnection();
  // Logout and Close when the socket is connected. The socket is closed even when Logout
  // raises, so no connection outlives a failed dialogue; Logout's exception then leaves.
  void CloseConnection();
};

KV_PUBLIC_END
