<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>AccountsSettingView</name>
    <message>
        <source>Add an account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove the selected account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No account selected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Options…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove %1?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quillfen will stop showing comments from this account.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Yes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Updating</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>AppearanceSettingView</name>
    <message>
        <source>Comments</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Font:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Text Color</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Text color:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Draw a shadow</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shadow Color</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shadow:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Background Under the Cursor</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Background under the cursor:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Opacity:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Faint</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Solid</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Speed:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Slow</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fast</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show profile images</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Animate images and emoji</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove links</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show the text behind content warnings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shorten to</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>characters</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Long comments:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Overlay</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Above everything</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Below the top panel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>On the desktop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear of all panels</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Position:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Screen:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause the comment</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hide the comment</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ignore the cursor</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear a circle around the cursor</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Under the cursor:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause the rain</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rain over it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>When a window is full screen:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fill from the bottom up</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>History</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>comments</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep at most:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep for:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Application icon</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Standard icon</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>RIP</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>RIP, second form</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Comment Font</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Screen %1 (%2x%3)</source>
        <extracomment>An entry of the screen menu: its position in the list (from 1), width and height.</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 min</source>
        <extracomment>A duration in whole minutes with the short unit, as in &quot;3 min&quot;.</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 %2</source>
        <extracomment>The font button&apos;s title: the font family and its point size.</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 %2 %3</source>
        <extracomment>The font button&apos;s title: the font family, its style (such as Bold Italic) and its point size.</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start-up</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start Quillfen when you log in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>at once; more wait their turn</source>
        <extracomment>After a number: at most that many comments of one author cross the screen together.</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Comments per author:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ChannelRejectionsWindowController</name>
    <message>
        <source>Some channels could not be added.</source>
        <extracomment>channel picker rejection</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Help</source>
        <extracomment>alert button, opens the help page about this error</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <extracomment>alert button</extracomment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ComposeStatusViewController</name>
    <message>
        <source>Send</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The reply could not be sent.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Error</name>
    <message>
        <source>An unexpected error occurred.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FiltersSettingView</name>
    <message>
        <source>Comments from muted authors and servers, or with a muted word, never rain and are not kept in the history.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Authors</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>@name@server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Servers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>server.example</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Words</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A word or words</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Words match whole words in any case: “cat” mutes “Cat!” but not “concat”.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>HistoryTableModel</name>
    <message>
        <source>Content</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deleted: %1</source>
        <extracomment>A history row whose post its author or server removed; %1 is the post&apos;s text.</extracomment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>HistoryWindowController</name>
    <message>
        <source>History</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>InstanceInputWindowController</name>
    <message>
        <source>Authorize</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This address is not encrypted. It is accepted only because the server runs on this computer.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This address is not encrypted: your password and the account&apos;s access would cross the network unprotected. Use an https:// address.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quillfen signs in only over an encrypted connection.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is a plain http address. Use the server&apos;s https:// address.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>IRCConnectionController</name>
    <message>
        <source>%1 refused the nicks %2: %3</source>
        <extracomment>A notice when an IRC server refused every nick tried: the server&apos;s host, the nicks, the server&apos;s reason.</extracomment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LXIrcLoginWindowController</name>
    <message>
        <source>Use TLS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IRC Account</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Channels</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Host:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Port:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nick:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LXMastodonAccount</name>
    <message>
        <source>Public</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Public Local</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Public Remote</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hashtag: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hashtag Local: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User Notification</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>List: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Direct</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LXMastodonClient</name>
    <message>
        <source>The server&apos;s reply is too large.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server&apos;s reply is not JSON.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server&apos;s reply has an unexpected form.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server gave no access token.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server&apos;s registration reply has no client id and secret.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LXMastodonSourceSelectionWindowController</name>
    <message>
        <source>Stream Source</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Public</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Public Local</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Public Remote</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hashtag</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hashtag Local</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User Notification</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>List</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Direct</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LXMisskeyClient</name>
    <message>
        <source>The server&apos;s reply has an unexpected form.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server&apos;s reply is too large.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server&apos;s reply is not JSON.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server did not grant access.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LXMisskeyStreamSource</name>
    <message>
        <source>Global Timeline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local Timeline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Home Timeline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hybrid Timeline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Main (Reply and Renote)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Antenna - %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>List - %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Channel - %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LXMisskeyStreamSourceSelectionWindowController</name>
    <message>
        <source>Stream Sources</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Channels to stream:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MastodonSignInFlow</name>
    <message>
        <source>The sign-in could not be completed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server refused the sign-in.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MastodonStatus</name>
    <message>
        <source>Filtered</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Filtered: %1</source>
        <extracomment>A status hidden behind a warning by the user&apos;s filters; %1 is the filters&apos; titles.</extracomment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>OverlayWindowController</name>
    <message numerus="yes">
        <source>+%n more from @%1</source>
        <extracomment>One drop standing for comments of one author that waited too long; %1 is the author&apos;s handle.</extracomment>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Quillfen cannot reach its relay server at %1 (%2).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IRC…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mastodon…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quillfen could not register with the server.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server refused to register Quillfen.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please enter your Mastodon / Pleroma instance host name.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please enter your Misskey instance host name.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server refused the sign-in.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sign-in could not be completed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server did not say which sign-in it approved.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Misskey…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Slack…</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QuillfenAuthError</name>
    <message>
        <source>The Quillfen server refused the log-in: %1</source>
        <extracomment>auth error</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The Quillfen server did not send back a Slack token.</source>
        <extracomment>auth error</extracomment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QuillfenChannelSubscriptions</name>
    <message>
        <source>Quillfen could not tell the server which channels to listen to.</source>
        <extracomment>channel set failure</extracomment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QuillfenEnterpriseAuthWindowController</name>
    <message>
        <source>Log in with Slack</source>
        <extracomment>auth window title</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading</source>
        <extracomment>auth window spinner</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <extracomment>alert button</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Help</source>
        <extracomment>alert button, opens the help page about this error</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no answer within %1 seconds</source>
        <extracomment>Why the relay&apos;s log-in page did not load: it sent nothing for that long; %1 is a number of seconds.</extracomment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RelayAddressDialog</name>
    <message>
        <source>Relay Server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Slack reaches Quillfen through a relay server. Enter the address of the relay your team runs.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>As the relay says</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Relay address:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Real-time address:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the server there is not a relay</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter the relay's web address, such as https://relay.example.org.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The real-time address is not a web address; leave it empty to use the relay's.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connecting to %1…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quillfen could not reach a relay at %1: %2.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RelaySessionReconciler</name>
    <message>
        <source>Quillfen stopped showing comments from #%1.</source>
        <extracomment>slack membership removed</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The Quillfen bot is no longer in this channel of %1, or the channel itself is gone. It has been taken off this workspace&apos;s channels.</source>
        <extracomment>slack membership removed</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quillfen stopped showing comments from %1 channels of %2.</source>
        <extracomment>slack membership removed</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 — the Quillfen bot is no longer in these channels, or they are gone. They have been taken off this workspace&apos;s channels.</source>
        <extracomment>slack membership removed</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quillfen stopped showing comments from %1.</source>
        <extracomment>slack linkage removed</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The Quillfen server no longer has this Slack workspace. Please log in with Slack again.</source>
        <extracomment>slack linkage removed</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quillfen stopped showing comments from %1 Slack workspaces.</source>
        <extracomment>slack linkage removed</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 — the Quillfen server no longer has these Slack workspaces. Please log in with Slack again.</source>
        <extracomment>slack linkage removed</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quillfen stopped listening to Slack.</source>
        <extracomment>terminal disconnect</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The Quillfen server no longer knows this Quillfen session. Please log in with Slack again.</source>
        <extracomment>terminal disconnect</extracomment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QuillfenHTTPError</name>
    <message>
        <source>The server sent a response Quillfen could not read.</source>
        <extracomment>network error</extracomment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SlackLogInError</name>
    <message>
        <source>The log-in page could not be loaded (%1).</source>
        <extracomment>The relay&apos;s log-in page did not load; %1 is the web engine&apos;s reason, e.g. &quot;net::ERR_CONNECTION_REFUSED&quot;.</extracomment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QuillfenServerError</name>
    <message>
        <source>Slack refused the request: %1</source>
        <extracomment>slack error</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unknown</source>
        <extracomment>slack error</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The Quillfen server refused the request: %1</source>
        <extracomment>server error</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The Quillfen server answered with %1: %2</source>
        <extracomment>server error</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please log in to Quillfen with Slack first.</source>
        <extracomment>server error</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This Quillfen session is no longer valid, please log in again.</source>
        <extracomment>server error</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The Quillfen server does not know this Slack workspace.</source>
        <extracomment>server error</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This Slack workspace is not linked to this Quillfen session, please log in again.</source>
        <extracomment>server error</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You are not a member of this Slack channel, please join it in Slack first.</source>
        <extracomment>server error</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please invite the Quillfen bot to this channel first.</source>
        <extracomment>server error</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The Quillfen server could not reach Slack, please try again later.</source>
        <extracomment>server error</extracomment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QuillfenUpdatePrompt</name>
    <message>
        <source>A new version of Quillfen is available.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This version of Quillfen is no longer supported. Please update it to keep using Quillfen.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please update Quillfen to the latest version.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not now</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RainDropDetailViewController</name>
    <message>
        <source>Reply</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Repost</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Favourite</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bookmark</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open in Browser</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This post has been deleted.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bookmarked</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Done</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reposted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The post could not be bookmarked.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The post could not be marked as a favourite.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The post could not be reposted.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mute @%1</source>
        <extracomment>%1 is the author&apos;s handle.</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mute Server %1</source>
        <extracomment>%1 is the name of the author&apos;s server.</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Muted</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SettingAccountCellView</name>
    <message>
        <source>Need authentication</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SettingAccountDetailIrcView</name>
    <message>
        <source>Host:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Port:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TLS:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nick:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Channels:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Yes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SettingAccountDetailMastodonView</name>
    <message>
        <source>Service:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Account ID:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>URL:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Display Name:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Source:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SettingAccountDetailMisskeyView</name>
    <message>
        <source>Account ID:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Display Name:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Streams:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SettingAccountDetailSlackView</name>
    <message>
        <source>Channels…</source>
        <extracomment>slack account detail</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Re-authenticate</source>
        <extracomment>slack account detail</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Service:</source>
        <extracomment>slack account detail</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Workspace:</source>
        <extracomment>slack account detail</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Team ID:</source>
        <extracomment>slack account detail</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Slack user:</source>
        <extracomment>slack account detail</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Channels:</source>
        <extracomment>slack account detail</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Slack</source>
        <extracomment>slack account detail</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>None</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SettingOAuthWindowController</name>
    <message>
        <source>The server&apos;s answer carried no authorization code.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SettingViewController</name>
    <message>
        <source>Accounts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Appearance</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Filters</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shortcuts</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ShortcutsSettingView</name>
    <message>
        <source>Global shortcuts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>These keys work wherever you are, whichever window has the keyboard.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No shortcut</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Global shortcuts need an X11 or Wayland desktop session.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This desktop does not offer global shortcuts to programs (its portal has no GlobalShortcuts interface), so these keys do nothing here.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for the desktop…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The desktop binds it to %1</source>
        <extracomment>The key combination as the desktop shows it</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Another program already uses %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 cannot be a global shortcut on this keyboard</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The desktop did not allow this shortcut</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RainShortcuts</name>
    <message>
        <source>Pause/resume every drop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear the screen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show/hide the rain</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SignInWebWindow</name>
    <message>
        <source>Sign In</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SlackAPIError</name>
    <message>
        <source>Slack refused the request: %1</source>
        <extracomment>Slack&apos;s Web API refused a call; %1 is Slack&apos;s error code, e.g. &quot;invalid_auth&quot;.</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Slack answered with %1.</source>
        <extracomment>Slack&apos;s Web API answered with an HTTP error status; %1 is the status number.</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This Slack workspace has no access token, please log in again.</source>
        <extracomment>A Slack workspace has no stored access token.</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Slack sent a response Quillfen could not read.</source>
        <extracomment>Slack&apos;s Web API sent an answer of an unexpected shape.</extracomment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SlackChannelSelectionWindowController</name>
    <message>
        <source>Channels of %1</source>
        <extracomment>channel picker title</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Filter channels</source>
        <extracomment>channel picker filter</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <extracomment>channel picker cancel button</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Done</source>
        <extracomment>channel picker close button</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No channel matches this filter.</source>
        <extracomment>channel picker status</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Checked channels are shown as comments. %1 of %2 selected.</source>
        <extracomment>channel picker status</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Updating channels…</source>
        <extracomment>channel picker status</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading channels…</source>
        <extracomment>channel picker status</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saving channels…</source>
        <extracomment>channel picker status</extracomment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>StreamController</name>
    <message>
        <source>Connecting to %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reconnecting to %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnected from %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in to %1 again</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UpdateTagCheck</name>
    <message>
        <source>New version of Quillfen available!</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>AppDelegate</name>
    <message>
        <source>Preferences…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No account available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>History</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check for Updates…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Menu</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
