#pragma once
// The line a renderer's table entry that its back end leaves unfilled logs
// when it is first called: "not built yet: <function>".
namespace KyLib {
void NotBuiltReport(const char* function);
}
