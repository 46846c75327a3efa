#pragma once

// Registers the IRC account kind ("LXIrcAccount") with the account kind registry; called once at
// start-up, after the kinds that come before it in the account list.
void registerIrcAccountKind();
