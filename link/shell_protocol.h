// The instrument's shell as the loader relies on it: the prompt that says it is ready, how the
// prompt is probed, the lines the trace shows while it restarts, and the port time-outs its pace
// asks for. Each is named here once; the exchange, the reboots, the inventory, the probes, the
// senders and the update steps take them from here.
#pragma once

namespace rl {

// The shell's ready prompt holds this: an answer that holds it is complete, one without it means
// the shell is not at its prompt. Searched ignoring letter case. The prompt never holds a "$",
// so reads that end at "$" last until their count or their time-out (that paces the instrument).
inline constexpr char kPrompt[] = "tarvik#";
// The prompt as the shell prints it when the co-processor loader tool hands the line back: the
// co-processor sender's closing dialogue waits for this whole text, not only for kPrompt.
inline constexpr char kPromptAfterLoader[] = "tarvik#2";

// The port's time-out between two exchanges, in seconds: every short command is answered within
// it, and the waits after an exchange (an erase's end, a receiver's start) rely on it being back
// in force.
inline constexpr double kStandingTimeout = 3.0;
// A restart prints its boot text before the prompt; the prompt probe and the reboots give its
// read this long.
inline constexpr double kRestartTimeout = 10.0;
// After "shutdown -r" the instrument needs this long before its line is read again.
inline constexpr double kAfterRestart = 5.0;

// The menu choice that leaves the co-processor loader tool's menu and hands the line back to the
// shell; any other choice leaves the tool in its menu for its caller to drive.
inline constexpr int kLoaderExitChoice = 9;

// The prompt probe: the line it sends before it looks for the prompt. The values are the codes
// the probe has always been called with.
enum class BootProbe {
  kProd = 1,            // "prod\r": sent after the first bootloader image, the instrument goes on
  kCarriageReturn = 5,  // "\r": an empty command line, after a doubtful answer or a restart
};

// What the trace shows while the instrument restarts (18 dots and a line feed), and the ten dots
// that close a reading of the instrument (a version, the adjustment file, the restoration's wait).
inline constexpr char kRestartDots[] = "..................\n";
inline constexpr char kSeparatorDots[] = "..........";

}  // namespace rl
