// The Java application manager fake (verification in JamVerify.h, installers in JamInstall.cpp,
// sessions in JamSessions.cpp, the section and registration in JamScenario.cpp, what they share in
// JamInternal.h): installers (jams_IInstall 0x01072A75) with their properties,
// installed applications, the application control (jams_IAppControl 0x01072A73) and the
// registry of installed midlets, which lives as long as the stand-in.
//
// Stages. VerifyJad, VerifyJar and CreateApp answer 0 and complete stage_ms (default 100) of
// virtual time later: the installer's "midp_status_code" takes the stage's code, then the
// caller's signal is raised. A NULL path or signal answers EBADPARM; a stage out of order
// answers EBADSTATE; a file that cannot be read answers its file error. A stage that does not
// start leaves "midp_status_code" at "906".
//
// Verification, from the fixture's own content (a JAD is "Key: value" lines; a JAR is a zip
// whose META-INF/MANIFEST.MF is read with zlib):
//   JAD   906 a line without ": " or a missing MIDlet-Name, -Vendor, -Version, -Jar-URL or
//             -Jar-Size; 901 MIDlet-Data-Size above the free space (free_space); 910 a
//             permission of MIDlet-Permissions outside the midlet's domain; 911 a MIDlet-Push-N
//             whose protocol is not sms, socket or datagram; else 900.
//   JAR   906 no archive, no manifest, or a manifest missing MIDlet-Name/-Vendor/-Version;
//         904 the JAR's size differs from the JAD's MIDlet-Jar-Size; 905 name, vendor or
//         version differ between JAD and manifest; 908 MicroEdition-Profile not MIDP-1.0/2.0/2.1
//         or MicroEdition-Configuration not CLDC-1.0/1.1; 909 a bad signature that the caller
//         did not override; a JAR verified alone also gets the 910 and 911 checks; else 900.
//   Signature and domain are the stand-in JAD attribute Zep-Signature: "operator" or
//   "manufacturer" (a valid signature for that trusted domain, chain index 1), "invalid" (a
//   signature that does not verify), absent (unsigned: "unidentified_thirdparty"). Setting
//   cert_chain_index to a number above 0, or protection_domain, before the JAR stage overrides
//   a bad signature. The untrusted domain allows only Connector.http and Connector.https.
//
// Properties of an installer (Get answers 0 and the text; Set answers 0 or EFAILED):
//   installation_url  settable; "" on a fresh installer, the JAD path once a JAD is verified
//                     unless set.
//   jad_url           refused; "" without a verified JAD; with installation_url "jad:KEY" the
//                     JAD's attribute KEY; else installation_url when set and not a .jar; else
//                     the verified JAD's path.
//   jar_url           refused; the verified JAD's MIDlet-Jar-URL; else installation_url when it
//                     ends in ".jar"; else the path of a JAR verified alone; else "".
//   protection_domain settable; a value set reads back when it is "unidentified_thirdparty" or
//                     a cert_chain_index was set too, else ""; unset: the verified midlet's
//                     domain, "" before verification.
//   cert_chain_index  settable; a value set reads back; else "0" after a protection_domain set
//                     alone; else "1" for a verified, validly signed midlet; else "0".
//   midp_status_code  "900" fresh; the code of the last stage; the first Set is kept, later
//                     Sets are taken and change nothing (until a stage completes).
//   extended_error    refused; "0" when midp_status_code is "900", else that code.
//   update_type       refused; once verified: "0" no such midlet installed, "1" the installed
//                     version is older, "2" newer, "3" the same; "0" before.
//   is_delete_protected settable, "false"; category settable, "0"; custom_content_dir
//                     settable, "fs:/shared/jam" (where CreateApp moves the JAR).
//   delete_private_data_prompt refused; "true" when the verified midlet is installed from
//                     another installation_url, else "false".
//   queue_status_notification settable; unset: "true" once verified when the descriptor has
//                     MIDlet-Install-Notify, else "false".
//   need_bt_radio_on_and_discoverable refused; "true" when the descriptor's Zep-Need-BT-Radio
//                     is "true", else "false".
// CreateApp moves the JAR into custom_content_dir (jar_filename = folder + "/" + file name),
// registers the midlet (replacing one of the same vendor and name), queues the descriptor's
// MIDlet-Install-Notify URL when queue_status_notification is "true", and sets the out
// application. An application's properties: jar_filename, custom_content_dir,
// is_delete_protected, category, installation_url and its descriptor's attributes; Sets refused.
//
// Sessions. LaunchApp / LaunchUninstalledApp make a session (IDs from 1 up, or first_session_id)
// whose midlet runs as a host applet of its own (class 0x0107B000 + ID) started from the loop:
// it takes the foreground, and the launch answers before it starts. The session object starts
// with the manager's one reference, dropped when the midlet stops (Kill, or the platform closing
// its applet); GetAppSession and EnumAppSession hand it out with one more reference. Kill ends
// the session at once (pelk_class_id "0", no longer found by ID, listed until its applet has
// stopped) and raises the signal given stage_ms later. GetApp: the installed application, NULL
// for a midlet launched from its files. HandleAlert and SetPermissionQuery answer EBADSTATE
// without a pending alert or query. Session properties are read only (Set answers EFAILED).
// Delegates are kept by event name and record ("unregister" in the filter removes them); an
// event goes, posted, to every delegate of its name whose filter is NULL, "" or the scheme of the
// event's URI, with a non-zero class and code; word parameter the session ID. The controller
// stand-in hands 0x7100-0x7135 to the applet that last registered a delegate. Behaviour of the
// test midlets by name: see BehaviourOf in JamSessions.cpp and docs/scenarios.md.
//
// Scenario `[jam]`: `stage_ms`, `free_space`, `installed` (array of {vendor, name, version}),
// `notifications` (queued URLs), `values` (array of {property, text, call, times, every}: a Get
// of the property answers that text), `first_session_id`, `midlets` (a test midlet's behaviour
// by name), `faults` on the operations of PELK_JAM_OPS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FaultScript.h"
#include "Host.h"

namespace pelk {

ServiceRegistration JamRegistration();

namespace jam {

// The fake's operations, as its call log and its fault script (`[jam] faults`) name them.
// clang-format off
#define PELK_JAM_OPS(X)                     \
  X(AddRef, result)                         \
  X(Release, result)                        \
  X(QueryInterface, result)                 \
  X(VerifyJad, result)                      \
  X(VerifyJar, result)                      \
  X(CreateApp, result)                      \
  X(Complete, timing)                       \
  X(Get, result)                            \
  X(Set, result | no_effect)                \
  X(Value, result)                          \
  X(GetAppProperty, result)                 \
  X(GetPreviousApp, result)                 \
  X(GetCertChain, result)                   \
  X(FindApp, result)                        \
  X(Uninstall, result | no_effect)          \
  X(Dequeue, result)                        \
  X(TakeJar, result)                        \
  X(SetDelegate, result)                    \
  X(Launch, result)                         \
  X(GetAppSession, result)                  \
  X(EnumAppSession, result)                 \
  X(GetApp, result)                         \
  X(Kill, result | no_effect)               \
  X(HandleAlert, result | no_effect)        \
  X(SetPermissionQuery, result | no_effect) \
  X(Event, result)                          \
  X(Controller, none)                       \
  X(Midlet, none)
// clang-format on
PELK_KIT_OPS(JamOp, PELK_JAM_OPS)

struct InstalledInfo {
  std::string vendor;
  std::string name;
  std::string version;
  std::string jarFilename;  // platform path
};

// The midlets installed in the host's registry (empty when the fake is not attached).
std::vector<InstalledInfo> Installed(Host& host);
// Seeds the registry with a midlet (no JAR file is written).
void Install(Host& host, const InstalledInfo& info);
// Queues a status notification.
void QueueNotification(Host& host, const std::string& url);
// Objects of the fake still referenced by someone (installers, properties, apps, controls).
int LiveObjects(Host& host);
// The calls made so far, one a line; "" when not attached.
std::string CallsText(Host& host);

}  // namespace jam
}  // namespace pelk
