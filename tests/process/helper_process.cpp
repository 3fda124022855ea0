#include "helper_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace ch::testing {

const char* simBinary() {
    return HELPER_SIM_BINARY;
}
const char* productBinary() {
    return HELPER_PRODUCT_BINARY;
}

namespace {

// mkdtemp writes the final name over the six X characters in place, so the pattern has to be a
// writable string and is itself the result.
std::string makeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "helper-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

}  // namespace

HelperProcess::HelperProcess(const Json& scenario, bool withLog, ProcessOptions options)
    : HelperProcess(scenario, withLog, options, {}) {}

// This form has a log in every case. Its extra arguments turn line recording off, unless the list
// is empty.
HelperProcess::HelperProcess(const Json& scenario,
                             const std::vector<std::string>& argsBeforeScenario)
    : HelperProcess(scenario, true, {}, argsBeforeScenario) {}

HelperProcess::HelperProcess(const Json& scenario, bool withLog, ProcessOptions options,
                             const std::vector<std::string>& argsBeforeScenario) {
    dir_ = makeTempDir();
    Json s = scenario;
    if (withLog) {
        logPath_ = dir_ + "/effects.jsonl";
        s["log"] = logPath_;
    }
    std::string path = dir_ + "/scenario.json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before start launches the child that reads it.
    std::ofstream(path) << s.dump();
    recording_ = argsBeforeScenario.empty();
    std::vector<std::string> args = argsBeforeScenario;
    args.push_back(path);
    start(simBinary(), args, options);
}

// logPath_ stays empty here, so logEntries returns nothing for such a process.
HelperProcess::HelperProcess(const Command& command, ProcessOptions options) {
    dir_ = makeTempDir();
    recording_ = command.args.empty();  // the product binary speaking the line protocol
    start(command.binary, command.args, options);
}

void HelperProcess::record(const char* dir, const std::string& line) {
    const char* path = std::getenv("HELPER_LINE_RECORD");
    if (!recording_ || !path || !*path) return;
    // The replace handler keeps dump from throwing on bytes that are not UTF-8, which some tests
    // send on purpose.
    std::string entry = Json{{"process", recordId_}, {"dir", dir}, {"line", line}}.dump(
                            -1, ' ', false, Json::error_handler_t::replace) +
                        "\n";
    // One append per entry keeps the entries of parallel test processes whole.
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    size_t done = 0;
    while (done < entry.size()) {
        ssize_t n = ::write(fd, entry.data() + done, entry.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
}

// Cuts the written bytes into lines however the writes were split: after "a\nb" the line "a" is
// recorded and "b" waits in pendingInput_. At the end of input the rest counts as a line too.
void HelperProcess::recordInput(const std::string& bytes, bool atEnd) {
    pendingInput_ += bytes;
    for (size_t nl; (nl = pendingInput_.find('\n')) != std::string::npos;) {
        std::string line = pendingInput_.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        record("in", line);
        pendingInput_.erase(0, nl + 1);
    }
    if (atEnd && !pendingInput_.empty()) {
        record("in", pendingInput_);
        pendingInput_.clear();
    }
}

void HelperProcess::start(const std::string& binary, const std::vector<std::string>& args,
                          ProcessOptions options) {
    int inPipe[2], outPipe[2], errPipe[2];
    // Close-on-exec keeps these descriptors out of the child, while the copies made by dup2 do not
    // have the flag and survive. If the child inherited the writing end of its own input,
    // closeInput could not give it an end of input.
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    // The smallest pipe makes a slow reader felt after a few answers.
    if (options.nonBlockingOutput) fcntl(outPipe[1], F_SETPIPE_SZ, 4096);
    // argv points into argvStore, so the strings must be complete before the pointers are taken.
    // Both are built before the fork to keep allocation out of the child.
    std::vector<std::string> argvStore{binary};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        if (options.nonBlockingOutput) fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
        if (options.closeOutput) close(1);
        execv(binary.c_str(), argv.data());
        // Reached when execv fails. _exit skips the exit handlers and buffered output copied from
        // the test process, and wait() then reports 127.
        _exit(127);
    }
    recordId_ = std::to_string(getpid()) + "-" + std::to_string(pid_);
    // While the parent held the output's writing end, readLine could not see the end of output;
    // holding the input's reading end would hide a dead child from write.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    err_ = errPipe[0];
}

HelperProcess::~HelperProcess() {
    if (in_ >= 0) close(in_);
    // Once wait has reaped the child, its process id may belong to another process, so it must not
    // be signalled.
    if (!exited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void HelperProcess::write(const std::string& bytes) {
    recordInput(bytes, false);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("write to helper failed");
        }
        done += static_cast<size_t>(n);
    }
}

void HelperProcess::send(const Json& request) {
    write(request.dump() + "\n");
}

std::optional<std::string> HelperProcess::readLine(std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so output arriving in pieces does not extend the timeout.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto nl = outBuffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = outBuffer_.substr(0, nl);
            outBuffer_.erase(0, nl + 1);
            record("out", line);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        char buf[65536];
        ssize_t n = read(out_, buf, sizeof buf);
        // At the end of output an unfinished last line stays in outBuffer_ and is not returned.
        if (n <= 0) return std::nullopt;
        outBuffer_.append(buf, static_cast<size_t>(n));
    }
}

// Takes the next line as the answer, so an expected event line such as stop has to be read before
// this call.
Json HelperProcess::request(const Json& req) {
    send(req);
    auto line = readLine();
    if (!line) {
        ADD_FAILURE() << "no answer to " << req.dump();
        return Json();
    }
    Json parsed = Json::parse(*line, nullptr, false);
    if (parsed.is_discarded()) ADD_FAILURE() << "answer is not JSON: " << *line;
    return parsed;
}

void HelperProcess::closeInput() {
    if (in_ >= 0) recordInput("", true);
    if (in_ >= 0) close(in_);
    in_ = -1;
}

void HelperProcess::signal(int sig) {
    // Once reaped, the pid may already be another process's (another test's desktop).
    if (exited_ || pid_ <= 0) return;
    kill(pid_, sig);
}

// Polls every 5 ms because waitpid has no timeout. A timeout leaves exited_ false, so the call can
// be repeated; after a real exit the cached status is returned.
int HelperProcess::wait(std::chrono::milliseconds timeout) {
    if (exited_) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return status_;
        }
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string HelperProcess::stderrText() {
    char buf[4096];
    int flags = fcntl(err_, F_GETFL);
    // Without this, reading from a child that still runs would block once the pipe is empty.
    fcntl(err_, F_SETFL, flags | O_NONBLOCK);
    for (;;) {
        ssize_t n = read(err_, buf, sizeof buf);
        if (n <= 0) break;
        errText_.append(buf, static_cast<size_t>(n));
    }
    return errText_;
}

std::vector<Json> HelperProcess::logEntries() const {
    std::vector<Json> entries;
    if (logPath_.empty()) return entries;
    // A log that does not exist yet reads as empty, which lets waitForLog start polling before the
    // first effect.
    std::ifstream in(logPath_);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) entries.push_back(Json::parse(line));
    }
    return entries;
}

std::vector<Json> HelperProcess::logEntries(const std::string& kind) const {
    std::vector<Json> result;
    for (auto& e : logEntries()) {
        if (e.value("kind", "") == kind) result.push_back(std::move(e));
    }
    return result;
}

Json okResponse(int id, const Json& result) {
    return Json{{"id", id}, {"ok", true}, {"result", result}};
}

Json errorResponse(int id, const std::string& error) {
    return Json{{"error", error}, {"id", id}, {"ok", false}};
}

Json parsedLine(HelperProcess& helper) {
    auto line = helper.readLine();
    if (!line) return Json();
    return Json::parse(*line, nullptr, false);
}

bool waitForLog(const HelperProcess& helper, const std::string& kind, size_t count,
                std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (helper.logEntries(kind).size() < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace ch::testing
