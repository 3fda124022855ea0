#pragma once

// Drives a helper binary as a child process through pipes, as a controller would.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace ch::testing {

// How the helper's standard descriptors are handed over, for the hostile set-ups.
struct ProcessOptions {
    // Standard output is a non-blocking pipe of the smallest size.
    bool nonBlockingOutput = false;
    // The helper starts with standard output closed.
    bool closeOutput = false;
};

class HelperProcess {
  public:
    // Starts computer-helper-sim with `scenario` written to a fresh file. When
    // `withLog` is true the scenario's "log" is set to a file in the same directory.
    explicit HelperProcess(const Json& scenario, bool withLog = true, ProcessOptions options = {});
    // The same with these arguments before the scenario's path (such as --mcp).
    HelperProcess(const Json& scenario, const std::vector<std::string>& argsBeforeScenario);
    // A binary started with exactly these arguments (no scenario file is written).
    struct Command {
        std::string binary;
        std::vector<std::string> args;
    };
    explicit HelperProcess(const Command& command, ProcessOptions options = {});
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Writes raw bytes to the helper's standard input.
    void write(const std::string& bytes);
    // Writes the request as one compact line followed by LF.
    void send(const Json& request);
    // The next line of standard output (without LF), or none on timeout or end of output.
    std::optional<std::string> readLine(
        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends the request and returns the next output line parsed; fails the test on timeout.
    Json request(const Json& request);
    // Closes the helper's standard input.
    void closeInput();
    // Sends a signal (SIGUSR1 presses Stop, SIGUSR2 applies the next change).
    void signal(int sig);
    // Waits for the process to end; its exit status, or -1 on timeout / abnormal end.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Everything the process wrote to standard error so far (read after wait()).
    std::string stderrText();
    // The effect log, one parsed object per line.
    std::vector<Json> logEntries() const;
    // The entries of the effect log of one kind.
    std::vector<Json> logEntries(const std::string& kind) const;
    // The child's process id.
    int pid() const { return pid_; }
    // The directory that holds the scenario and the log.
    const std::string& dir() const { return dir_; }

  private:
    HelperProcess(const Json& scenario, bool withLog, ProcessOptions options,
                  const std::vector<std::string>& argsBeforeScenario);
    void start(const std::string& binary, const std::vector<std::string>& args,
               ProcessOptions options);
    // With HELPER_LINE_RECORD naming a file, the lines of the line protocol are appended there
    // for the schema check: {"process","dir":"in"|"out","line"}.
    void record(const char* dir, const std::string& line);
    void recordInput(const std::string& bytes, bool atEnd);

    bool recording_ = false;
    std::string recordId_;
    std::string pendingInput_;

    std::string dir_;
    std::string logPath_;
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string outBuffer_;
    std::string errText_;
    bool exited_ = false;
    int status_ = -1;
};

// The path of the simulated helper binary.
const char* simBinary();
// The path of the product binary.
const char* productBinary();

// The answer lines a controller expects, for comparing with what the helper wrote.
Json okResponse(int id, const Json& result = Json{{"ok", true}});
Json errorResponse(int id, const std::string& error);
// The next output line, parsed; null when none came or it is not JSON.
Json parsedLine(HelperProcess& helper);
// Waits until the effect log holds at least `count` entries of `kind`.
bool waitForLog(const HelperProcess& helper, const std::string& kind, size_t count,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace ch::testing
