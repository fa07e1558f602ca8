#pragma once
// The pattern scrubber: masks in any text bound for the package what points to
// this machine, its network and its people: secrets, the home folder and every
// path below it, absolute paths, network shares, IPv4 and e-mail addresses,
// mobile numbers, the host name and the user's names. Each find becomes a
// fixed token in angle brackets; nothing else of the text changes.

#include <QString>
#include <QStringList>

namespace ovx::diag {

// What the scrubber masks on this machine, read afresh for every call of _scrub.
struct ScrubEnv {
    QString home;             // the home folder ("~"), without a trailing "/"
    QStringList pc_names;     // host name, then COMPUTERNAME
    QStringList user_names;   // USERNAME, USER, LOGNAME, the login and the full name
    QStringList secrets;      // the stored account token and the upstream key

    // The values of this process and machine now.
    static ScrubEnv current();
};

// The secrets the program keeps: the account token ("token" of token.json)
// and the operator's upstream key (key.txt), both in the generation client's
// data folder. Unreadable or blank values are left out.
QStringList stored_secrets();

// Secrets first: the exact stored values, "Bearer <value>" and
// token/key/password/secret followed by "=" or ":" and a value become
// "<SECRET>" (the word before the value stays).
QString mask_secrets(const QString& s, const QStringList& secrets);

// The scrubber with this machine's values.
QString _scrub(const QString& s);
// The same with the values given.
QString scrub_with(const QString& s, const ScrubEnv& env);

// Every IPv4 address (four numbers 0-255, the first at least 1, digits of any
// script) becomes "<IP>".
QString _re_ip(const QString& s);

// An absolute path ("/" at the start, or after anything but an ASCII letter,
// digit, "_", "." or "/"; after a letter of another script only when the path
// holds a second "/"), up to the first character of `stops`, becomes `token`.
QString mask_abs_paths(const QString& s, const QString& token, const QString& stops);

}  // namespace ovx::diag
