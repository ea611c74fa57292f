#pragma once
// The channel between the app library and the native host, as both ends spell
// it: its name, its methods, the argument keys the host reads and the keys of
// its answers. The app's wrappers, the host's routes and handlers and the tests'
// fake host take every name from here, so a name changed on one side no longer
// builds on the other instead of failing only at run time.

namespace proxychannel {

inline constexpr char kChannel[] = "quorvix.proxy";

namespace method {
inline constexpr char startProxy[] = "startProxy";
inline constexpr char stopProxy[] = "stopProxy";
inline constexpr char getProxyStats[] = "getProxyStats";
inline constexpr char getNetworkStats[] = "getNetworkStats";
inline constexpr char checkResetProxyConfig[] = "checkResetProxyConfig";
inline constexpr char getDNSList[] = "getDNSList";
inline constexpr char showDockIcon[] = "showDockIcon";
inline constexpr char hideDockIcon[] = "hideDockIcon";
inline constexpr char startDLNAServer[] = "startDLNAServer";
inline constexpr char stopDLNAServer[] = "stopDLNAServer";
inline constexpr char getDLNAServerStatus[] = "getDLNAServerStatus";
inline constexpr char startWebdavServer[] = "startWebdavServer";
inline constexpr char stopWebdavServer[] = "stopWebdavServer";
inline constexpr char getWebdavServerStatus[] = "getWebdavServerStatus";
inline constexpr char getOldUserStatus[] = "getOldUserStatus";
inline constexpr char updateOldUser[] = "updateOldUser";
inline constexpr char sm4Encrypt[] = "sm4Encrypt";
inline constexpr char sm4Decrypt[] = "sm4Decrypt";
} // namespace method

namespace key {
// Ports, sent with the start, the stop and both polls.
inline constexpr char httpPort[] = "httpPort";
inline constexpr char socksPort[] = "socksPort";
// The start request (the stop sends the mode too).
inline constexpr char proxyMode[] = "proxyMode";
inline constexpr char appConfigPath[] = "appConfigPath";
inline constexpr char usepac[] = "usepac";
inline constexpr char pacFilePath[] = "pacFilePath";
inline constexpr char macID[] = "macID";
inline constexpr char sessionToken[] = "sessionToken";
inline constexpr char tunProxyTwoProcess[] = "tun_proxy_two_process";
inline constexpr char validPort[] = "valid_port";
inline constexpr char canBackRunning[] = "canBackRunning";
// The SM4 calls.
inline constexpr char plainText[] = "plainText";
inline constexpr char cipherHex[] = "cipherHex";
inline constexpr char password[] = "password";
// The DLNA and WebDAV starts.
inline constexpr char sharePath[] = "sharePath";
inline constexpr char deviceName[] = "deviceName";
inline constexpr char deviceId[] = "deviceId";
inline constexpr char serverPort[] = "serverPort";
} // namespace key

// The keys of the host's map answers.
namespace reply {
// Every map answer: whether the call did what it asked, and why not.
inline constexpr char success[] = "success";
inline constexpr char error[] = "error";
// A start: true once the service was launched (the app then waits for its port).
inline constexpr char wait[] = "wait";
// A start whose service ended while starting: its exit status.
inline constexpr char exitCode[] = "exitCode";
// A start that succeeded, and the status poll of a running proxy.
inline constexpr char remotePort[] = "remotePort";
inline constexpr char httpPort[] = "httpPort";
inline constexpr char localHost[] = "localHost";
// A status poll that found the port closed: true while the host's supervisor
// still watches the service and brings it back after a crash.
inline constexpr char restarting[] = "restarting";
// The DNS list.
inline constexpr char dnsEntries[] = "dnsEntries";
// The SM4 calls' results.
inline constexpr char cipherHex[] = "cipherHex";
inline constexpr char plain[] = "plain";
} // namespace reply

} // namespace proxychannel
