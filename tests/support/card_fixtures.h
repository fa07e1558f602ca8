#pragma once
// Program folders with cards, as an operator's would look after some weeks:
// cards of both blocks with Chinese product and track names, four tracks of
// fifty clips each, some cards in groups. The clips are paths only; no file
// is made for them.

#include "common/json.h"

#include <QString>

namespace ovx::test {

// Card `i` of a fixture (identities derived from `i`, so runs repeat).
Json fixture_card(int i, const QString& clips_root);

// Writes halvane_cards.json with `cards` cards and halvane_settings.json
// with the groups they name into `dir`.
void write_card_folder(const QString& dir, int cards);

}  // namespace ovx::test
