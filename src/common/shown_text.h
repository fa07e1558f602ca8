#pragma once
// Text from outside (a server's words, an account name) as the program shows
// it: the directional controls that could make it read otherwise than it is
// ("通知\u202egpj.exe" shown as "通知exe.jpg") are taken out.

#include <QString>

namespace ovx {

// Whether `c` is one of the embedding, override and isolate controls
// (U+202A–U+202E, U+2066–U+2069).
bool is_bidi_control(char32_t c);

// `s` without those controls; every other character as it is.
QString inert_bidi(const QString& s);

}  // namespace ovx
