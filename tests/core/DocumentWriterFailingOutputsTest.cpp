// A document larger than the writer's stream buffer, into an output whose first write fails: the
// writer reads no byte beyond the document and fails naming the reason. The document ends right
// before a page nobody may read, so that a read past its end faults every time.
#include "../support/FailingOutputs.h"
#include "zyv_common/core/PluginFileWrite.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

namespace
{
using namespace failingoutputs;

/** size bytes of text that end where a page that may not be read begins. */
struct GuardedText
{
    explicit GuardedText (size_t size)
    {
        const auto page = static_cast<size_t> (::sysconf (_SC_PAGESIZE));
        length = (size + page - 1) / page * page + page;
        auto* base = ::mmap (nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            return;
        start = static_cast<char*> (base);
        if (::mprotect (start + length - page, page, PROT_NONE) != 0)
            return;
        data = start + length - page - size;
        for (size_t i = 0; i < size; ++i)
            data[i] = i % 64 == 63 ? '\n' : static_cast<char> ('a' + i % 26);
    }

    ~GuardedText()
    {
        if (start != nullptr)
            ::munmap (start, length);
    }

    GuardedText (const GuardedText&) = delete;
    GuardedText& operator= (const GuardedText&) = delete;

    char* start = nullptr;
    char* data = nullptr;
    size_t length = 0;
};
} // namespace

TEST (DocumentWriterFailingOutputs, ALargeDocumentIsNeverReadPastItsEndAndTheFailureNamesTheReason)
{
    FullFileSystem full;
    if (! full.mounted)
        std::printf ("[ skipped  ] %s: %s\n", nameOf (Output::fullFileSystem), full.whyNot.toRawUTF8());

    // Sizes around and well beyond the stream's buffer, whole multiples of it and not.
    for (const size_t size : { static_cast<size_t> (BUFSIZ), static_cast<size_t> (BUFSIZ) * 4 + 1, static_cast<size_t> (300000) })
        for (const auto output : { Output::deadPipe, Output::fullDevice, Output::fullFileSystem })
        {
            if (output == Output::fullFileSystem && ! full.mounted)
                continue;

            SCOPED_TRACE (juce::String (size) + " bytes into " + nameOf (output));
            const GuardedText text (size);
            ASSERT_NE (text.data, nullptr);

            const auto target = output == Output::deadPipe ? juce::File ("/dev/stdout")
                              : output == Output::fullDevice ? juce::File ("/dev/full")
                                                              : full.folder.getChildFile ("document.txt");
            const int out = output == Output::deadPipe ? deadPipe() : ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
            ASSERT_GE (out, 0);

            const auto outcome = inChild (out, [&] {
                const auto written = writeDocument (target, text.data, size, PluginDocumentKind::report);
                std::fprintf (stderr, "%s", written.wasOk() ? "written" : written.getErrorMessage().toRawUTF8());
            });
            ::close (out);

            EXPECT_TRUE (outcome.exited (0)) << outcome.describe();
            EXPECT_TRUE (outcome.text.contains (juce::String ("(") + reasonOf (output))) << outcome.text;
            // No copy is left behind: the full file system holds its filler alone.
            EXPECT_EQ (full.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), full.mounted ? 1 : 0);
        }
}
