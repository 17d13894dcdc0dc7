#pragma once
// Deployment values: the addresses and keys of the maker's services, fixed when the program is
// built (CMake cache variables, all empty by default). A feature whose value is empty is off: its
// menu item is disabled and it sends nothing.
//
//   UpdateHost          ZM_UPDATE_HOST          https://host of the update and news feeds and of
//                                               the newsletter page
//   UpdatePublicKey     ZM_UPDATE_PUBLIC_KEY    Ed25519 public key (32 bytes as 44 Base64
//                                               characters) that signs the update feed
//   CrashReportAddress  ZM_CRASH_REPORT_ADDRESS https:// address crash reports are posted to
//                                               ("VKVigilDSN")
//   CrashSearchAddress  ZM_CRASH_SEARCH_ADDRESS https:// address of the crash service's issue
//                                               search (the event identifier is its query)
//   FeedbackAddress     ZM_FEEDBACK_ADDRESS     https:// address feedback messages are posted to
//   FeedbackForm        ZM_FEEDBACK_FORM        the form identifier at the feedback service

#include <QString>

class ZMDeployment
{
public:
    enum Key { UpdateHost, UpdatePublicKey, CrashReportAddress, CrashSearchAddress, FeedbackAddress, FeedbackForm };

    static QString value(Key key);
    static bool has(Key key) { return !value(key).isEmpty(); }

    // Tests: replaces a value until restored (an invalid value restores the built-in one).
    static void setValueForTesting(Key key, const QString &value);
    static void restoreForTesting();
};
