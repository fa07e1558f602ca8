#include "ui/cards/editor_run.h"

#include <QWidget>

namespace ovx {

namespace {
const char* const kName = "ovx_editor_run";
}

EditorRun* find_editor_run(const QWidget* editor)
{
    // An editor holds at most one: the one editor_run made.
    return editor ? editor->findChild<EditorRun*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

EditorRun* editor_run(QWidget* editor)
{
    if (!editor)
        return nullptr;
    if (EditorRun* r = find_editor_run(editor))
        return r;
    auto* r = new EditorRun(editor);
    r->setObjectName(QLatin1String(kName));
    return r;
}

}  // namespace ovx
