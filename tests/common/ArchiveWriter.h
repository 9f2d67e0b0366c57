#pragma once
// The archive writer of the build tools, under the tests' names.
#include "../../tools/packlz/ArchiveWriter.h"

namespace KyTest {

using KyTool::ArchiveBuild;
using KyTool::ArchiveFile;
using KyTool::ArchiveFolder;
using KyTool::ArchiveLayout;
using KyTool::ArchiveNode;
using KyTool::ArchiveOptions;
using KyTool::ArchiveScramble;
using KyTool::ArchiveWrite;
using KyTool::BuiltArchive;
using KyTool::PutLe;

}  // namespace KyTest
