import QtQuick

// The result view of one finished tool call: `view` is the C++ dispatcher's
// choice ({kind, ...fields}); this only loads the matching view.
Loader {
    id: root
    property var view
    readonly property string kind: view ? view.kind : "none"

    // Resolved against this file: a relative name alone would be resolved
    // against the file that uses this view, in another module.
    source: file ? Qt.resolvedUrl(file) : ""
    readonly property string file: {
        switch (kind) {
        case "read": return "ReadResultView.qml"
        case "edit": return "EditResultView.qml"
        case "write": return "WriteResultView.qml"
        case "bash": return "BashResultView.qml"
        case "grep": return "GrepResultView.qml"
        case "glob": return "GlobResultView.qml"
        case "todoWrite": return "TodoResultView.qml"
        case "task": return "TaskResultView.qml"
        case "webFetch": return "WebFetchResultView.qml"
        case "webSearch": return "WebSearchResultView.qml"
        case "askUserQuestion": return "QuestionResultView.qml"
        case "bashOutput": return "BashOutputResultView.qml"
        case "killShell": return "KillShellResultView.qml"
        case "exitPlanMode": return "PlanResultView.qml"
        case "mcp": return "McpResultView.qml"
        case "generic": return "GenericResultView.qml"
        case "editInputDiff": return "EditInputDiffView.qml"
        case "genericText": return "GenericTextView.qml"
        }
        return ""
    }
    onLoaded: item.view = Qt.binding(() => root.view)
}
