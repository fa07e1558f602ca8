#pragma once
// The pattern scrubber: masks in any text bound for the package what points to
// this machine, its network and its people: secrets and the logged-in
// account's name, the home folder and every path below it, drive, network and
// absolute paths, IPv4/IPv6 and e-mail addresses, mobile numbers, the host
// name and the user's names. Each find becomes a fixed token in angle
// brackets; the words around it stay.

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace ovx::diag {

// The package's patterns match the letters and digits of every script.
inline constexpr auto UNI = QRegularExpression::UseUnicodePropertiesOption;

// What the scrubber masks on this machine, read afresh for every call of _scrub.
struct ScrubEnv {
    QString home;             // the home folder ("~"), without a trailing "/"
    QStringList pc_names;     // host name, then COMPUTERNAME
    QStringList user_names;   // USERNAME, USER, LOGNAME, the login and the full name
    QStringList secrets;      // the stored account token and the upstream key
    QStringList accounts;     // the logged-in account's name, and the accounts the task queue names
    QStringList mounts;       // the mount points holding a blank ("/media/wei/My Wei Passport")

    // The values of this process and machine now.
    static ScrubEnv current();
};

// The secrets the program keeps: the account token ("token" of token.json)
// and the operator's upstream key (key.txt), both in the generation client's
// data folder. Unreadable or blank values are left out.
QStringList stored_secrets();
// The account name of the stored login ("username" of token.json), "" when
// nobody ever logged in or the file cannot be used.
QString stored_account();

// Secrets first: the exact stored values, "Bearer <value>" and
// token/key/password/secret followed by "=" or ":" and a value become
// "<SECRET>" (the word before the value stays).
QString mask_secrets(const QString& s, const QStringList& secrets);

// Secrets as above, then every account name (letter case ignored, plain or
// written as JSON \uXXXX escapes) by "<ACCOUNT>", wherever it stands: also
// glued to letters, digits or "_" of any script. And the account the watch names
// in its words ("账号 <name> 提交的"), whether or not it is known here.
QString mask_login(const QString& s, const ScrubEnv& env);

// A name as a JSON writer that escapes non-ASCII text writes it: every
// non-ASCII UTF-16 unit as \uXXXX (lower-case hex); "" for an ASCII name.
QString escaped_form(const QString& name);

// The scrubber with this machine's values.
QString _scrub(const QString& s);

// The same with the values given. A path in quotes or brackets ("…" or '…',
// the quote not glued to a letter or digit; `…`, (…), […], 「…」, “…”, ‘…’,
// 【…】, 《…》 and their kind) is masked up to its closing one; a path
// outside quotes that stops at a blank goes on over the following words when
// one of the next few carries another folder ("Shoot Day 1/a") or ends in a
// media file's extension ("口播 01.mp4").
QString scrub_with(const QString& s, const ScrubEnv& env);

// The home folder as the scrubber takes it: $HOME, else the account's entry;
// without a trailing "/".
QString home_folder();

// Every e-mail address, in any script, becomes "<EMAIL>": the name before
// the "@" in words of every writing, dots, "+", "-" and "%" ("小雨store@…"
// and "联系zs@…" go whole), the domain of two or more labels. Where a label
// of the domain meets Chinese (or Japanese, Korean) text after it, the
// address ends there, so "zs@a.com谢谢" keeps "谢谢".
QString mask_emails(const QString& s);

// Every IPv4 address (four numbers 0-255, the first at least 1, digits of any
// script) becomes "<IP>".
QString _re_ip(const QString& s);
// Every IPv6 address (eight groups, or a "::" form holding a hex digit) not
// glued to an ASCII letter, digit, "_", ":" or "." becomes "<IP>"; times
// (12:30:45) and version numbers are no such address.
QString _re_ip6(const QString& s);

// A drive path ("E:\" or "E:/", the letter not glued to an ASCII letter or
// digit) up to the first character of `stops` becomes `token`; with
// `across_blanks`, on over the words after a blank as scrub_with says.
QString mask_drive_paths(const QString& s, const QString& token, const QString& stops, bool across_blanks = false);
// A network path (two or more backslashes, a server and a share of at least
// 2 characters each) with the folders after it up to a stop becomes `token`.
QString mask_unc_paths(const QString& s, const QString& token, const QString& stops, bool across_blanks = false);

// An absolute path ("/" at the start, or after anything but an ASCII letter,
// digit, "_", "." or "/"; after a letter of another script only when the path
// holds a second "/"), up to the first character of `stops`, becomes `token`.
QString mask_abs_paths(const QString& s, const QString& token, const QString& stops, bool across_blanks = false);

}  // namespace ovx::diag
