#pragma once
// How the run side writes an error in its log lines and on a card.

#include <QString>

#include <exception>

namespace ovx {

// A batch's assembly and pre-check: "ValueError('…')" for a value error,
// "Exception('…')" for any other ("Exception('')" for something that is no
// exception).
QString run_error_literal(std::exception_ptr e);
// A card's launch and end: "ValueError('…')", "OSError('…')" for a file
// system or system error, else "RuntimeError('…')".
QString run_error_repr(const std::exception& e);
// The text a failed launch shows on its card: a file system error as
// "<reason>: '<path>'", any other its message.
QString run_error_text(const std::exception& e);

}  // namespace ovx
