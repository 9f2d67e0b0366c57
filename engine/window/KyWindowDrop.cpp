// Files dropped on the main window: taken only when the setting asks for
// them, kept as a list of up to kDroppedFileMax paths until cleared.
#include <cstring>

#include "memory/KyMemory.h"
#include "window/KyWindow.h"

namespace KyLib {

int DropFilesAcceptSet(int accept)
{
    // Any nonzero argument is stored as 1. The setting is applied at once, so a window that
    // already exists follows it straight away.
    MainWindowState.dropFilesAccept = accept ? 1 : 0;
    return DropFilesAcceptApply();
}

int DropFilesAcceptApply()
{
    const MainWindowStateRecord& s = MainWindowState;
    // With no window yet, only the flag is kept and DragAcceptFiles is not called.
    if (s.mainWindow) DragAcceptFiles(s.mainWindow, s.dropFilesAccept ? TRUE : FALSE);
    return 0;
}

int DroppedFilesStore(HDROP drop)
{
    MainWindowStateRecord& s = MainWindowState;
    // Passing 0xFFFFFFFF as the index makes DragQueryFileW return the number of files in the drop
    // instead of copying a path.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
    // The list grows across drops until DroppedFileListClear. Files beyond kDroppedFileMax in
    // total are skipped.
    for (UINT i = 0; i < count && s.droppedFileCount < kDroppedFileMax; ++i) {
        if (!s.droppedFiles) {
            // The pointer array is allocated once, at full size, on the first stored path.
            s.droppedFiles = static_cast<char16_t**>(KY_ALLOC_ZEROED(sizeof(char16_t*) * kDroppedFileMax));
            if (!s.droppedFiles) break;
        }
        // The length query excludes the terminator, so one unit is added for it when allocating
        // and copying.
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        auto* path = static_cast<char16_t*>(KY_ALLOC((static_cast<size_t>(length) + 1) * sizeof(char16_t)));
        if (!path) break;
        DragQueryFileW(drop, i, path, length + 1);
        s.droppedFiles[s.droppedFileCount++] = path;
    }
    // DragFinish releases the drop handle on every path, including a failed allocation.
    DragFinish(drop);
    return 0;
}

int DroppedFileCountQuery() { return MainWindowState.droppedFileCount; }

int DroppedFilePathQuery(int index, char16_t* buffer, int units)
{
    const MainWindowStateRecord& s = MainWindowState;
    if (index < 0 || index >= s.droppedFileCount) return -1;
    const char16_t* path = s.droppedFiles[index];
    const int length = static_cast<int>(std::char_traits<char16_t>::length(path));
    if (buffer && units > 0) {
        // The copy holds at most units - 1 units plus a terminator, but the full length is
        // returned. A 10-unit path with units 5 copies 4 units and returns 10. A null buffer or
        // units of 0 or less returns the length only.
        const int n = length < units - 1 ? length : units - 1;
        std::memcpy(buffer, path, static_cast<size_t>(n) * sizeof(char16_t));
        buffer[n] = 0;
    }
    return length;
}

int DroppedFileListClear()
{
    MainWindowStateRecord& s = MainWindowState;
    for (int i = 0; i < s.droppedFileCount; ++i) KY_FREE(s.droppedFiles[i]);
    if (s.droppedFiles) KY_FREE(s.droppedFiles);
    s.droppedFiles = nullptr;
    s.droppedFileCount = 0;
    return 0;
}

}  // namespace KyLib
