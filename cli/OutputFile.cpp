/*
 * Writes each output of the tool through a temporary file beside its final name, renamed over that
 * name only once complete, and removes what an interrupt would leave behind. An OutputFile
 * resolves and checks its target when it is constructed, before anything is read; open() makes the
 * temporary file and enters it in a table that a SIGINT, SIGTERM or SIGHUP handler walks; writes
 * go through DescriptorStream; commit() syncs, closes and renames, while discard() or the
 * destructor deletes an unfinished file. OutputFolder makes missing folders only when a file is
 * about to go in them and removes the ones it made if they are left empty. The checks at the end
 * look at a whole plan of outputs before any work starts.
 */
#include "OutputFile.h"

#include "CliCommon.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli
{
namespace
{
    // What an interrupted run removes: the temporary files being written, and the folders the tool
    // made for its outputs while they are still empty. The signal handler reads only this fixed table
    // and calls only async-signal-safe functions (unlink, rmdir, signal, raise). An output is opened
    // only while it is written, so a run holds at most a few entries at a time, however many files it
    // writes in all; the table's size is checked when an entry is added, never silently exceeded.
    constexpr int maxCleanups = 8;
    // freeSlot is zero so that the zero-initialised static table starts with every slot free.
    enum CleanupKind : int
    {
        freeSlot = 0,
        temporaryFile = 1,
        madeFolders = 2
    };
    struct Cleanup
    {
        // The handler trusts a slot only by this field, so it is written last, after path and
        // keep.
        volatile std::sig_atomic_t kind;
        char path[PATH_MAX];
        // For example, "/a/b/c" made inside an existing "/a" gives keep 2, so the walk removes c
        // and b and stops at "/a".
        size_t keep; // madeFolders: the length of the part of the path that existed before
    };
    Cleanup cleanups[maxCleanups];

    // Works on a copy, since the walk cuts the path short in place; the copy holds at most
    // PATH_MAX - 1 characters and is always terminated.
    void removeMadeFolders (const Cleanup& c) noexcept
    {
        char dir[PATH_MAX];
        size_t n = 0;
        while (n + 1 < sizeof (dir) && c.path[n] != 0)
        {
            dir[n] = c.path[n];
            ++n;
        }
        dir[n] = 0;
        // The innermost first; rmdir removes only an empty folder, so one holding anything ends the walk.
        while (n > c.keep && ::rmdir (dir) == 0)
        {
            // Drops the last component and then any slashes before it: "/a/b/c" becomes "/a/b".
            while (n > 0 && dir[n - 1] != '/')
                --n;
            while (n > 0 && dir[n - 1] == '/')
                --n;
            dir[n] = 0;
        }
    }

    // Removes temporary files before folders so that the folders can be empty by then, then
    // restores the default action and raises the signal again, so the process ends as that signal
    // would end it.
    extern "C" void cleanUpAndDie (int sig)
    {
        for (auto& c : cleanups)
            if (c.kind == temporaryFile)
                ::unlink (c.path);
        for (int i = maxCleanups; --i >= 0;)
            if (cleanups[i].kind == madeFolders)
                removeMadeFolders (cleanups[i]);
        std::signal (sig, SIG_DFL);
        std::raise (sig);
    }

    constexpr int cleanupSignals[] = { SIGINT, SIGTERM, SIGHUP };

    // Holds SIGINT, SIGTERM and SIGHUP back while a file is created and entered in the table, so that
    // an interrupt finds either no file or a file it knows of.
    class SignalsHeld
    {
    public:
        // Blocks the three signals and keeps the previous mask; the destructor restores it, so a
        // signal that came meanwhile is delivered only then.
        SignalsHeld()
        {
            sigset_t set;
            sigemptyset (&set);
            for (int sig : cleanupSignals)
                sigaddset (&set, sig);
            pthread_sigmask (SIG_BLOCK, &set, &previous);
        }
        ~SignalsHeld() { pthread_sigmask (SIG_SETMASK, &previous, nullptr); }
        SignalsHeld (const SignalsHeld&) = delete;
        SignalsHeld& operator= (const SignalsHeld&) = delete;

    private:
        sigset_t previous;
    };

    // Enters a path in the table; call with the signals held.
    int addCleanup (CleanupKind kind, const std::string& path, size_t keep = 0)
    {
        // The handler is installed on the first entry, so a run that never writes a file keeps the
        // default handling.
        static bool installed = false;
        if (!installed)
        {
            for (int sig : cleanupSignals)
                std::signal (sig, cleanUpAndDie);
            installed = true;
        }
        // A path too long for the table, or a full table, gives -1; callers turn that into a
        // Failure.
        if (path.size() >= PATH_MAX)
            return -1;
        for (int i = 0; i < maxCleanups; ++i)
            if (cleanups[i].kind == freeSlot)
            {
                std::memcpy (cleanups[i].path, path.c_str(), path.size() + 1);
                cleanups[i].keep = keep;
                // Keeps the compiler from moving the path and keep stores after the store to kind,
                // so a handler that interrupts here never reads a half-copied path.
                std::atomic_signal_fence (std::memory_order_seq_cst);
                cleanups[i].kind = kind;
                return i;
            }
        return -1;
    }

    // Leaves slot at -1, so a second call, as from discard and then the destructor, does nothing.
    void removeCleanup (int& slot) noexcept
    {
        if (slot >= 0)
            cleanups[slot].kind = freeSlot;
        slot = -1;
    }

    // A seekable, buffered stream into an OutputFile's descriptor; the first error is kept in the file.
    class DescriptorStream final : public juce::OutputStream
    {
    public:
        // Buffers up to capacity bytes that start at bufferStart; position is where the next byte
        // goes, whether or not it has reached the descriptor.
        explicit DescriptorStream (OutputFile& f)
            : out (f)
        {
        }
        ~DescriptorStream() override { flushBuffer(); }

        void flush() override { flushBuffer(); }

        bool setPosition (juce::int64 pos) override
        {
            // Pending bytes are written at their old offset first; only then may later writes
            // start elsewhere. A negative position is refused.
            if (!flushBuffer() || pos < 0)
                return false;
            position = bufferStart = pos;
            return true;
        }

        juce::int64 getPosition() override { return position; }

        // Once an error is kept every write fails. With 200 KiB buffered, a 100 KiB write would
        // exceed the 256 KiB capacity, so the buffer is written first and the 100 KiB then
        // buffered; a chunk larger than capacity goes straight to the descriptor.
        bool write (const void* data, size_t size) override
        {
            if (out.writeError != 0)
                return false;
            if (buffer.size() + size > capacity && !flushBuffer())
                return false;
            if (size > capacity)
            {
                if (!writeAt (static_cast<const char*> (data), size, position))
                    return false;
                position += (juce::int64) size;
                bufferStart = position;
                return true;
            }
            buffer.insert (buffer.end(), static_cast<const char*> (data), static_cast<const char*> (data) + size);
            position += (juce::int64) size;
            return true;
        }

    private:
        // Loops over short writes and retries a write interrupted by a signal; a write of zero
        // bytes counts as EIO, and only the first error is kept.
        bool writeAt (const char* data, size_t size, juce::int64 offset)
        {
            while (size > 0)
            {
                const auto n = ::pwrite (out.fd, data, size, (off_t) offset);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                {
                    if (out.writeError == 0)
                        out.writeError = n < 0 ? errno : EIO;
                    return false;
                }
                data += n;
                size -= (size_t) n;
                offset += n;
            }
            return true;
        }

        // The buffer is dropped even when writing it fails, and the result is false while any
        // error is kept.
        bool flushBuffer()
        {
            const bool ok = buffer.empty() || writeAt (buffer.data(), buffer.size(), bufferStart);
            buffer.clear();
            bufferStart = position;
            return ok && out.writeError == 0;
        }

        // 1 << 18 is 262144 bytes.
        static constexpr size_t capacity = 1 << 18;
        OutputFile& out;
        std::vector<char> buffer;
        juce::int64 position = 0, bufferStart = 0;
    };
} // namespace

namespace
{
    // lstat does not follow links, so a dangling symbolic link counts as an existing entry here.
    bool existsAsEntry (const juce::File& f)
    {
        struct stat st
        {
        };
        return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0;
    }

    // A path that cannot be resolved ends the run with a Failure rather than an empty file.
    juce::File realPathOf (const juce::File& f)
    {
        char resolved[PATH_MAX];
        if (::realpath (f.getFullPathName().toRawUTF8(), resolved) == nullptr)
            throw Failure (("cannot resolve " + f.getFullPathName() + ": " + errorText (errno)).toStdString());
        return juce::File (juce::String::fromUTF8 (resolved));
    }

    // A new file is made in a directory, and a file replaced by renaming another over it: both need
    // the directory to be writable (and searchable), whatever the file's own permissions.
    void requireWritableDirectory (const juce::File& dir, const juce::String& text)
    {
        if (::access (dir.getFullPathName().toRawUTF8(), W_OK | X_OK) != 0)
            throw Failure (("cannot write " + text + ": " + errorText (errno)).toStdString());
    }
} // namespace

// Three cases: the name exists, its folder exists, or its folders are still to be made (only if
// missingFolderAllowed). Each fills target with a fully resolved path and checks permissions
// before any output is opened.
OutputFile::OutputFile (const juce::String& opt, const juce::File& path, bool missingFolderAllowed)
    : option (opt)
    , requested (path)
    , target (path)
{
    const auto text = path.getFullPathName();
    if (existsAsEntry (path))
    {
        const auto st = statOf (path);
        // lstat finds an entry but statOf yields nothing, which is reported as a link that leads
        // nowhere.
        if (!st.has_value())
            throw Failure ((text + " is a symbolic link to nothing; name the file itself").toStdString());
        if (!S_ISREG (st->st_mode))
            throw Failure (
                (text + " exists and is not a regular file; the tool writes only regular files").toStdString());
        // Follow the links: the file they end at is replaced, and the links stay.
        target = realPathOf (path);
        // Both the file and its folder must be writable: the file is replaced by a rename inside
        // that folder.
        if (::access (target.getFullPathName().toRawUTF8(), W_OK) != 0)
            throw Failure (("cannot write " + text + ": " + errorText (errno)).toStdString());
        requireWritableDirectory (target.getParentDirectory(), text);
        existed = true;
        return;
    }

    const auto dir = path.getParentDirectory();
    if (const auto st = statOf (dir); st.has_value() && S_ISDIR (st->st_mode))
    {
        // The parent is resolved so that the temporary file and the rename land in the real
        // folder.
        target = realPathOf (dir).getChildFile (path.getFileName());
        requireWritableDirectory (target.getParentDirectory(), text);
        return;
    }
    // A parent name that exists as something other than a directory is never treated as a folder
    // to make.
    if (!missingFolderAllowed || existsAsEntry (dir))
        throw Failure (("cannot write " + text + ": no such directory " + dir.getFullPathName()).toStdString());

    // Folders to be made: the nearest one that exists must be a directory the user can write.
    auto existing = dir;
    // Walks up to the nearest existing ancestor, stopping at the root.
    while (!existsAsEntry (existing) && existing.getParentDirectory() != existing)
        existing = existing.getParentDirectory();
    const auto st = statOf (existing);
    if (!st.has_value() || !S_ISDIR (st->st_mode))
        throw Failure (
            ("cannot write " + text + ": " + existing.getFullPathName() + " is not a directory").toStdString());
    requireWritableDirectory (existing, text);
    // The real path of that ancestor plus the rest of the requested path, still to be made.
    target = realPathOf (existing).getChildFile (path.getRelativePathFrom (existing));
}

OutputFile::~OutputFile()
{
    discard();
}

// Does nothing once the descriptor is -1 and no temporary name is held, so it can run again from
// the destructor.
void OutputFile::discard() noexcept
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
    // The file goes before its entry in the table: an interrupt in between finds nothing to remove.
    if (!tempPath.empty())
        ::unlink (tempPath.c_str());
    tempPath.clear();
    removeCleanup (slot);
}

// The temporary name sits in the target's own folder, so the final rename stays within one file
// system.
void OutputFile::open()
{
    jassert (fd < 0);
    auto pattern =
        (target.getParentDirectory().getFullPathName() + "/." + target.getFileName() + ".tz-XXXXXX").toStdString();
    {
        // mkstemp and the table entry happen with the signals held, so no interrupt can fall
        // between them.
        const SignalsHeld held;
        fd = ::mkstemp (pattern.data());
        if (fd < 0)
            throw Failure (("cannot write " + name() + ": " + errorText (errno)).toStdString());
        tempPath = pattern;
        slot = addCleanup (temporaryFile, tempPath);
    }
    // A full table leaves a file that no interrupt would find, so it is removed before the
    // Failure.
    if (slot < 0)
    {
        discard();
        throw Failure (("cannot write " + name() + ": too many files open for writing at once").toStdString());
    }

    // The permissions a new file gets, or those of the file being replaced.
    const auto mask = ::umask (0);
    ::umask (mask);
    mode_t mode = 0666 & ~mask;
    // A file being replaced passes on its permission bits, including the setuid, setgid and sticky
    // bits.
    if (const auto st = statOf (target))
        mode = st->st_mode & 07777;
    ::fchmod (fd, mode);
}

std::unique_ptr<juce::OutputStream> OutputFile::createStream()
{
    // Requires open() first; the stream writes to the descriptor held here.
    jassert (fd >= 0);
    return std::make_unique<DescriptorStream> (*this);
}

// One whole write: destroying the stream flushes it, and only after that is the kept error
// checked.
void OutputFile::write (const void* data, size_t size)
{
    auto stream = createStream();
    stream->write (data, size);
    stream.reset();
    if (writeError != 0)
        throw Failure (("cannot write " + name() + ": " + errorText (writeError)).toStdString());
}

// fsync comes before the rename, so the name points at data already on disk; an error from close
// also fails the commit.
void OutputFile::commit()
{
    if (writeError == 0 && ::fsync (fd) != 0)
        writeError = errno;
    if (::close (fd) != 0 && writeError == 0)
        writeError = errno;
    fd = -1;
    if (writeError != 0)
        throw Failure (("cannot write " + name() + ": " + errorText (writeError)).toStdString());
    // On any Failure here the temporary file stays in the table, and discard or the destructor
    // removes it.
    if (::rename (tempPath.c_str(), target.getFullPathName().toRawUTF8()) != 0)
        throw Failure (("cannot write " + name() + ": " + errorText (errno)).toStdString());
    // Renamed: the temporary name is gone, and an interrupt from here on leaves the finished file.
    tempPath.clear();
    removeCleanup (slot);
}

OutputFolder::OutputFolder (const juce::File& folder)
    : dir (folder)
{
}

// Removes the folders it made innermost first and stops at the first one rmdir refuses, such as
// one still holding a file.
OutputFolder::~OutputFolder()
{
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        if (::rmdir (it->c_str()) != 0)
            break;
    removeCleanup (slot);
}

void OutputFolder::ensure()
{
    // Does nothing if the folder exists or was already made by an earlier call.
    if (statOf (dir).has_value() || !made.empty())
        return;

    std::vector<juce::File> missing;
    // The missing folders, outermost first, which is the order mkdir needs.
    for (auto f = dir; !existsAsEntry (f) && f.getParentDirectory() != f; f = f.getParentDirectory())
        missing.insert (missing.begin(), f);
    if (missing.empty())
        return;

    // keep is the length of the path that already exists, so an interrupt removes nothing above
    // it.
    const auto keep = (size_t) missing.front().getParentDirectory().getFullPathName().toStdString().size();
    {
        const SignalsHeld held;
        slot = addCleanup (madeFolders, dir.getFullPathName().toStdString(), keep);
    }
    if (slot < 0)
        throw Failure (("cannot create folder " + dir.getFullPathName() + ": too many files open for writing at once")
                           .toStdString());
    for (const auto& f : missing)
    {
        const auto path = f.getFullPathName().toStdString();
        // A folder that appeared meanwhile (EEXIST) is used but not recorded, so it is never
        // removed.
        if (::mkdir (path.c_str(), 0777) == 0)
            made.push_back (path);
        else if (errno != EEXIST)
            throw Failure (("cannot create folder " + f.getFullPathName() + ": " + errorText (errno)).toStdString());
    }
}

// outputs is taken by value, so dropping its null entries leaves the caller's vector as it was.
// Inputs match by name or by device and inode, which also catches another name for the same file.
void refuseClashes (const std::vector<juce::File>& inputs, std::vector<const OutputFile*> outputs)
{
    outputs.erase (std::remove (outputs.begin(), outputs.end(), nullptr), outputs.end());
    for (size_t i = 0; i < outputs.size(); ++i)
    {
        const auto out = statOf (outputs[i]->file());
        for (const auto& in : inputs)
        {
            const auto st = statOf (in);
            if (in == outputs[i]->file() ||
                (out.has_value() && st.has_value() && st->st_dev == out->st_dev && st->st_ino == out->st_ino))
                throw Failure ((outputs[i]->name() + " is the input " + in.getFullPathName() +
                                "; the output would overwrite the input, choose another output file")
                                   .toStdString());
        }
        // Outputs are compared with each earlier output by resolved path only.
        for (size_t j = 0; j < i; ++j)
            if (outputs[j]->file() == outputs[i]->file())
                throw Failure (("two outputs name the same file " + outputs[i]->name()).toStdString());
    }
}

AudioOutputs planAudioOutputs (const juce::String& outText, const std::vector<juce::File>& songs)
{
    const auto out = fileArgument (outText);
    AudioOutputs plan;
    // A folder is planned for a trailing slash, an existing directory, or more than one song; each
    // song then becomes its name stem plus ".wav".
    if (outText.endsWithChar ('/') || out.isDirectory() || songs.size() > 1)
    {
        if (existsAsEntry (out) && !out.isDirectory())
            throw Failure (
                ((songs.size() > 1 ? juce::String ("-o must name a folder when several songs are fitted, and ")
                                   : "-o " + outText + " names a folder, but ") +
                 out.getFullPathName() + " is not one")
                    .toStdString());
        plan.folder = out;
        for (size_t i = 0; i < songs.size(); ++i)
        {
            const auto file = out.getChildFile (songs[i].getFileNameWithoutExtension() + ".wav");
            // For example, "a.flac" and "a.mp3" both become "a.wav" in the folder and are refused.
            for (size_t j = 0; j < i; ++j)
                if (plan.files[j] == file)
                    throw Failure ((songs[j] == songs[i]
                                        ? songs[i].getFullPathName() + " is given twice"
                                        : songs[j].getFullPathName() + " and " + songs[i].getFullPathName() +
                                              " would both be written to " + file.getFullPathName() +
                                              "; fit them into different folders")
                                       .toStdString());
            plan.files.push_back (file);
        }
        return plan;
    }

    // One song with a plain file name must end in .wav or .flac.
    if (!out.hasFileExtension ("wav;flac"))
        throw Failure (("cannot write " + out.getFileName() +
                        ": the tool writes .wav and .flac files (end -o with / to name a folder)")
                           .toStdString());
    plan.files.push_back (out);
    return plan;
}

void refuseUnnamedReplacements (const std::vector<const OutputFile*>& outputs, bool overwrite)
{
    // With --overwrite any replacement is allowed; otherwise every output that replaces a file is
    // named in one Failure.
    if (overwrite)
        return;
    juce::StringArray replaced;
    for (const auto* o : outputs)
        if (o != nullptr && o->replacesAFile())
            replaced.add (o->name());
    if (replaced.isEmpty())
        return;
    throw Failure (((replaced.size() == 1 ? juce::String ("an output would replace a file")
                                          : juce::String (replaced.size()) + " outputs would replace files") +
                    " not named on the command line: " + replaced.joinIntoString (", ") +
                    "; give --overwrite to replace " + (replaced.size() == 1 ? "it" : "them"))
                       .toStdString());
}
} // namespace cli
