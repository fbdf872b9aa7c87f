#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <elf.h>

#include <fstream>
#include <vector>

namespace
{
// The alignment of a shared object's thread-local storage segment: 0 without one, -1 when the file
// is not a 64-bit ELF object.
[[maybe_unused]] long long threadLocalAlignment (const juce::File& object)
{
    std::ifstream in (object.getFullPathName().toStdString(), std::ios::binary);
    Elf64_Ehdr header{};
    if (!in.read (reinterpret_cast<char*> (&header), sizeof (header)) || header.e_ident[EI_CLASS] != ELFCLASS64)
        return -1;
    for (int i = 0; i < header.e_phnum; ++i)
    {
        Elf64_Phdr segment{};
        in.seekg ((std::streamoff) (header.e_phoff + (Elf64_Off) i * header.e_phentsize));
        if (!in.read (reinterpret_cast<char*> (&segment), sizeof (segment)))
            return -1;
        if (segment.p_type == PT_TLS)
            return (long long) segment.p_align;
    }
    return 0;
}
} // namespace

// Under AddressSanitizer, the leak checker at exit misreads a block of a module's dynamic
// thread-local storage that glibc happened to place 16 bytes into a page, and crashes. The VST3
// has such storage (its wrapper's flag); aligned to more than 16 bytes, its blocks never land there.
TEST (BundleLayout, TheVst3sThreadLocalStorageNeverStartsWhereTheLeakCheckerMisreadsIt)
{
#if defined(__SANITIZE_ADDRESS__)
    const auto so = juce::File (TZ_VST3_BUNDLE).getChildFile ("Contents/x86_64-linux/TorvexZun.so");
    ASSERT_TRUE (so.existsAsFile()) << so.getFullPathName();
    const auto alignment = threadLocalAlignment (so);
    ASSERT_GE (alignment, 0);
    EXPECT_TRUE (alignment == 0 || alignment > 16) << "thread-local storage aligned to " << alignment;
#else
    GTEST_SKIP() << "only the sanitizer build's leak checker misreads it";
#endif
}
