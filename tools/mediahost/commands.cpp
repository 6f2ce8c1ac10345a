// The command table. A new command adds its line here and its Run function in its own file.
#include <cstdio>

#include "command.h"

namespace mediahost {

namespace {

// Each entry's details string is built from adjacent literals that the compiler joins into one;
// every line but the last ends in "\n", and the lone "\n" in play's text makes the blank line
// between its paragraphs. In register's text "\\CLSID" prints a single backslash. The usage
// strings, with their brackets, bars and parentheses, are printed exactly as written, and ""
// stands for a command that takes no arguments. The table sits in an anonymous namespace, so code
// in other files reaches it only through Commands().
const Command kCommands[] = {
    {"selfcheck", "exercise the host layer and report each check", "",
     "Runs kernel objects and a thread, a registry round trip in a scratch key (removed again),\n"
     "the device manager and the physical-memory arena, and COM task memory and GUID text.\n"
     "Prints one line per check and a verdict; exits 0 when every check passed.",
     RunSelfcheck},
    {"register", "register filter libraries as COM servers and filters", "[LIB...]",
     "Calls each library's DllRegisterServer, which records the library in the registry\n"
     "(HKEY_CLASSES_ROOT\\CLSID) and its filters with the filter mapper, then writes the kinds\n"
     "of file its sources read and the media types its decoders take, where the library's own\n"
     "registration does not. LIB is a path to a library or the name of a library of this\n"
     "build (looked up as <name>.so in the lib/ directory beside mediahost's bin/).\n"
     "Without LIB, every library of the build is registered: the\n"
     "deliverables and the host's own filters (HostFilters); those that are not COM servers\n"
     "are skipped.",
     RunRegister},
    {"unregister", "remove what register recorded", "[LIB...]",
     "Calls each library's DllUnregisterServer, which removes its COM and filter entries.\n"
     "LIB and the default are as for register.",
     RunUnregister},
    {"list", "list the registered filters", "",
     "Prints every filter registered with the filter mapper, as the registry holds it: its\n"
     "name, CLSID, merit and library, each pin with its direction and media types, and the\n"
     "kinds of file it reads (with their byte signatures) or media types it decodes.",
     RunList},
    {"play", "play a file through the filters registered for its content",
     "FILE [--out OUT.wav [--realtime] | --device NAME | --null] [--start SECONDS]",
     "Registers this build's libraries if the registry does not name them yet, then builds the\n"
     "graph the file's content calls for: the source registered for the kind of file (found by\n"
     "its first bytes, whatever its name), any decoder the registry names, and a sink. M4A\n"
     "files with an ALAC track and PCM WAV files play today.\n"
     "\n"
     "With --out the PCM goes to the WAV file OUT as fast as it decodes (--realtime: at the pace\n"
     "of playback). A new or regular OUT is written as OUT.part and renamed when complete, so a\n"
     "failed or interrupted run leaves nothing behind; a symbolic link is followed and its\n"
     "target written; an OUT that is not a regular file (a device such as /dev/null, a FIFO)\n"
     "is written in place. OUT may not be the input. Without --out the audio plays on the ALSA\n"
     "device NAME ('default' unless given; 'mediahost devices' lists them), whose played\n"
     "position is the graph's clock; a device that cannot be opened is an error (status 1),\n"
     "and --null plays in real time into a null audio sink instead, without sound. --start begins\n"
     "at that many seconds (a decimal number): playback restarts where the source can.\n"
     "Progress shows on a terminal.\n"
     "\n"
     "Exit status: 0 when the whole file played; 1 when it could not be played (one line says\n"
     "why, in the refusing filter's own words where it gave them); 2 for bad arguments; 3 when\n"
     "the file ends early or is damaged: what it held is played (and kept in OUT) and one line\n"
     "says how much; 130, 143 or 129 when SIGINT, SIGTERM or SIGHUP ended the run (OUT.part\n"
     "removed).",
     RunPlay},
    {"record", "record from a capture device into a WAV file",
     "[--device NAME] (--out OUT.wav | OUT.wav) [--seconds N] [--rate 44100|48000]",
     "Records 16-bit stereo PCM from the ALSA capture device NAME ('default' unless given;\n"
     "'mediahost devices' lists them) into OUT, for N seconds or until Ctrl-C, which ends the\n"
     "recording with a complete file. The rate is 44100 Hz unless --rate says 48000. A .wma\n"
     "output is for the WMA recording filter, which this build does not have yet. Overruns\n"
     "(audio lost because the recording fell behind) are counted in the closing line; a\n"
     "device that fails keeps what was recorded and exits 1.",
     RunRecord},
    {"devices", "list the ALSA playback and capture devices", "",
     "Prints the PCM devices ALSA's configuration names, under playback and capture, with\n"
     "their descriptions: the names play --device and record --device take.",
     RunDevices},
    {"decode", "decode a video file through the filters registered for it into NV12 frames",
     "FILE --out FRAMES.nv12 [--png DIR]",
     "Builds the graph FILE's content calls for (MP4/MOV, Matroska, AVI, MPEG program or\n"
     "elementary streams: the video file source, then the VpuDecoder filter on the emulated\n"
     "video unit; the build's libraries are registered first if needed), and writes every\n"
     "displayed frame in display order, as fast as it decodes, to FRAMES: NV12 at the visible\n"
     "size, the luma plane then the interleaved chroma plane, no padding. With --png each frame\n"
     "is also written to DIR as frame_NNNNNN.png. Progress shows on a terminal. A file the\n"
     "decoder or the video unit cannot decode is named in one line; the exit code is then 1.",
     RunDecode},
};

}  // namespace

// The span's size comes from the array's own type, so a new entry needs no count kept in step
// anywhere else, and the span stays valid for the whole run because the array is static.
std::span<const Command> Commands() { return kCommands; }

// The name is printed twice: once as the prefix and once in the hint. For example,
// UsageError(decode, "no input file given") prints "mediahost decode: no input file given (see
// 'mediahost decode --help')". The result is always kExitUsage, so a parser can write `return
// UsageError(self, ...)` and hand the exit code straight back.
int UsageError(const Command& command, const std::string& message) {
  // The message goes into the line as it is, so a message with its own newline would break the
  // one-line rule for failures.
  std::fprintf(stderr, "mediahost %s: %s (see 'mediahost %s --help')\n", command.name,
               message.c_str(), command.name);
  // A parser that returns 0 on success can rely on this being nonzero, which keeps "if (code)
  // return code" correct.
  return kExitUsage;
}

}  // namespace mediahost
