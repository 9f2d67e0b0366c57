/*
 * Kernel object behind a file handle. It holds the open POSIX descriptor and the read and write
 * rights chosen at open, which the transfer and lock calls check, and it closes the descriptor
 * when destroyed.
 */
#pragma once
// The kernel object behind a file handle.
#include "KernelObject.h"

namespace KyPlatform {

class FileObject final : public KernelObject {
public:
    FileObject(int descriptor, bool readable, bool writable)
        : KernelObject(ObjectKind::File), descriptor_(descriptor), readable_(readable), writable_(writable)
    {
    }
    ~FileObject() override;

    int Descriptor() const { return descriptor_; }
    bool Readable() const { return readable_; }
    bool Writable() const { return writable_; }

private:
    int descriptor_;
    bool readable_;
    bool writable_;
};

}  // namespace KyPlatform
