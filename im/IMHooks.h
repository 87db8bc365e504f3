// The hooks that the IM service fills in the layers below it: mail
// delivery's instant message for an "xmpp:" recipient.
#pragma once

namespace corvane {

// Installs the mail layer's SendIMMessageHook (SendIMMessage with no type,
// extra content, element name or attributes), in every program: outside
// the IM daemon the message goes to the daemon through pipe call 4111.
// Runs after the mail layer's own installer; later calls put it back.
void InstallIMHooks();

}  // namespace corvane
