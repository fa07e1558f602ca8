#include "ui/cards/editor_run.h"

#include <QWidget>

namespace ovx {

namespace {
const char* const kName = "ovx_editor_run";
}

EditorRun* find_editor_run(const QWidget* editor)
{
    return editor ? editor->findChild<EditorRun*>(QLatin1String(kName), Qt::FindDirectChildrenOnly) : nullptr;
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
