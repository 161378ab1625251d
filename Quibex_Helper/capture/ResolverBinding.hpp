#pragma once
// The capture's own resolver settings: inside the capture's mount namespace /etc/resolv.conf names
// the capture's DNS responder, and systemd-resolved's folder is hidden (its NSS module asks it over a
// local socket, which no network namespace holds back), so every lookup reaches the responder. A
// lookup through another server still does: the firewall sends every DNS query there. Best effort:
// what can't be bound is left as it is.

namespace quibex::capture {

void bindResolverSettings();

} // namespace quibex::capture
