#include "zyv_common/app/PluginCaptureVideoStream.h"

#include "zyv_common/core/PluginFileWrite.h"
#include "zyv_common/core/PluginSystemPaths.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// A dead encoder must not end the process: SIGPIPE is held back for the write
// and a signal the write raised is taken off again before it is unblocked.
bool writeIgnoringBrokenPipe (int fd, const std::uint8_t* data, size_t size)
{
    sigset_t pipeSignal;
    sigemptyset (&pipeSignal);
    sigaddset (&pipeSignal, SIGPIPE);

    sigset_t previousMask;
    pthread_sigmask (SIG_BLOCK, &pipeSignal, &previousMask);

    sigset_t pending;
    sigpending (&pending);
    const bool wasPending = sigismember (&pending, SIGPIPE) == 1;

    bool brokenPipe = false;

    while (size > 0)
    {
        const auto written = ::write (fd, data, size);

        if (written < 0)
        {
            if (errno == EINTR)
                continue;

            brokenPipe = errno == EPIPE;
            break;
        }

        data += written;
        size -= static_cast<size_t> (written);
    }

    if (brokenPipe && ! wasPending)
    {
        const timespec noWait {};
        while (sigtimedwait (&pipeSignal, nullptr, &noWait) == -1 && errno == EINTR) {}
    }

    pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);
    return size == 0;
}
} // namespace

PluginCaptureVideoStream::PluginCaptureVideoStream (const juce::String& folderName, const juce::String& name,
                                                    const juce::String& nameSuffix)
    : folder (folderName), captureName (name), suffix (nameSuffix)
{
}

PluginCaptureVideoStream::~PluginCaptureVideoStream()
{
    closeVideoEncoderPipe (*this);
}

juce::File PluginCaptureVideoStream::getOutputFile() const
{
    const auto name = "tmp." + captureName + suffix + ".mkv";
    return resolveUserPathOrNone (folder.isEmpty() ? name : folder + "/" + name);
}

namespace
{
juce::File encoderOutputIn (const juce::File& privateFolder)
{
    return privateFolder.getChildFile ("video.mkv");
}

// Hidden, and never longer than the system allows a name, whatever the video's length: the
// video's name is cut, whole characters at a time, as a hidden copy's is.
juce::String privateFolderPattern (const juce::File& video)
{
    const juce::String mark (".XXXXXX");
    auto name = video.getFileName();

    while (name.isNotEmpty() && 1 + name.getNumBytesAsUTF8() + mark.getNumBytesAsUTF8() > NAME_MAX)
        name = name.dropLastCharacters (1);

    return "." + name + mark;
}

// The encoder's file, once it has exited: present, not empty and on the disk (a write the system
// only now finds it cannot keep is told here); empty when so, else why not.
juce::String whyNotWholeOnDisk (const juce::File& video)
{
    const int fd = ::open (video.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
        return "ffmpeg left no file (" + juce::String (std::strerror (errno)) + ")";

    struct stat info {};
    juce::String why;

    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size == 0)
        why = "ffmpeg left an empty file";
    else if (::fsync (fd) != 0)
        why = "it could not be kept on the disk (" + juce::String (std::strerror (errno)) + ")";

    ::close (fd);
    return why;
}

void removePrivateFolder (PluginCaptureVideoStream& stream)
{
    if (stream.privateFolder != juce::File())
        stream.privateFolder.deleteRecursively (false);

    stream.privateFolder = juce::File();
}
} // namespace

bool openVideoEncoderPipe (PluginCaptureVideoStream& stream, int width, int height)
{
    closeVideoEncoderPipe (stream);

    // The rule every written file follows, asked before any frame is encoded: no link, device,
    // pipe, folder or document of another kind at the video's path is replaced.
    const auto target = stream.getOutputFile();

    if (const auto why = whyNotWritable (target, PluginDocumentKind::video); why.isNotEmpty())
    {
        stream.refusal = "Capture video " + target.getFullPathName() + " is not written: " + why + ".";
        return false;
    }

    // The encoder writes into a folder of its own that did not exist before, never over a user's path.
    auto pattern = target.getParentDirectory().getChildFile (privateFolderPattern (target)).getFullPathName().toStdString();

    if (::mkdtemp (pattern.data()) == nullptr)
    {
        stream.refusal = "Capture video " + target.getFullPathName() + " is not written: no private folder can be made beside it ("
                         + juce::String (std::strerror (errno)) + ").";
        return false;
    }

    stream.privateFolder = juce::File (juce::String (pattern));

    // An argument vector, not a shell command: the name and folder reach the encoder as one literal path.
    // "-xerror": without it a file whose end could not be written (a full disk) still exits 0.
    const juce::StringArray arguments { "ffmpeg", "-n", "-xerror", "-r", "60", "-f", "rawvideo", "-pixel_format", "rgb24",
                                        "-video_size", juce::String (width) + "x" + juce::String (height),
                                        "-i", "-", "-c:v", "libx265", "-crf", "0", "-pix_fmt", "yuv420p", "-r", "60",
                                        encoderOutputIn (stream.privateFolder).getFullPathName() };

    std::vector<std::string> argumentText;
    argumentText.reserve (static_cast<size_t> (arguments.size()));
    for (const auto& argument : arguments)
        argumentText.push_back (argument.toStdString());

    std::vector<char*> argv;
    for (auto& argument : argumentText)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    // Both ends close on exec, so no other encoder inherits this pipe and misses its end.
    int ends[2];
    if (pipe2 (ends, O_CLOEXEC) != 0)
    {
        stream.refusal = "Capture video " + target.getFullPathName() + " is not written: no pipe to ffmpeg can be made ("
                         + juce::String (std::strerror (errno)) + ").";
        removePrivateFolder (stream);
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, ends[0], STDIN_FILENO);

    pid_t process = -1;
    const auto result = posix_spawnp (&process, argv[0], &actions, nullptr, argv.data(), environ);

    posix_spawn_file_actions_destroy (&actions);
    ::close (ends[0]);

    if (result != 0)
    {
        stream.refusal = "Capture video " + target.getFullPathName() + " is not written: ffmpeg cannot be started ("
                         + juce::String (std::strerror (result)) + ").";
        ::close (ends[1]);
        removePrivateFolder (stream);
        return false;
    }

    stream.encoderPipe = { process, ends[1] };
    stream.frameWidth = width;
    stream.frameHeight = height;
    stream.open = true;
    return true;
}

void closeVideoEncoderPipe (PluginCaptureVideoStream& stream)
{
    if (! stream.open)
        return;

    // The encoder finishes its file when its input ends.
    ::close (stream.encoderPipe.input);

    int status = 0;
    while (waitpid (stream.encoderPipe.process, &status, 0) == -1 && errno == EINTR) {}

    const auto target = stream.getOutputFile();
    const auto notWritten = [&stream, &target] (const juce::String& why)
    {
        if (stream.refusal.isEmpty())
            stream.refusal = "Capture video " + target.getFullPathName() + " is not written: " + why + ".";
        stream.failed = true;
    };

    // Whatever the encoder left is cut short: it never takes the video's name.
    if (WIFSIGNALED (status))
        notWritten ("ffmpeg was ended by signal " + juce::String (WTERMSIG (status)));
    else if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        notWritten ("ffmpeg failed with exit code " + juce::String (WEXITSTATUS (status)) + " (its own message is above)");
    else if (stream.failed)
        notWritten ("ffmpeg stopped taking frames");
    else if (const auto why = whyNotWholeOnDisk (encoderOutputIn (stream.privateFolder)); why.isNotEmpty())
        notWritten (why);

    // Asked again as it is moved: the run took a while, and what the path names may have changed.
    if (! stream.failed)
        if (const auto why = moveDocumentIntoPlace (encoderOutputIn (stream.privateFolder), target, PluginDocumentKind::video); why.isNotEmpty())
            notWritten (why);

    removePrivateFolder (stream);

    stream.encoderPipe = {};
    stream.frameWidth = 0;
    stream.frameHeight = 0;
    stream.open = false;
}

void writeCaptureVideoFrame (PluginCaptureVideoStream& stream, const juce::Image& image)
{
    const auto width = image.getWidth();
    const auto height = image.getHeight();

    // A stream that failed stays failed: its video is incomplete whatever follows.
    if (stream.failed || (stream.open && (width != stream.frameWidth || height != stream.frameHeight)))
        return;

    if (! stream.open)
    {
        if (! openVideoEncoderPipe (stream, width, height))
        {
            stream.failed = true;
            return;
        }

        stream.frameBuffer.resize (static_cast<size_t> (width) * static_cast<size_t> (height) * 3);
    }

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    auto* out = stream.frameBuffer.data();

    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            const auto colour = pixels.getPixelColour (x, y);
            *out++ = colour.getRed();
            *out++ = colour.getGreen();
            *out++ = colour.getBlue();
        }
    }

    if (writeIgnoringBrokenPipe (stream.encoderPipe.input, stream.frameBuffer.data(), stream.frameBuffer.size()))
        ++stream.framesWritten;
    else
        stream.failed = true;
}
