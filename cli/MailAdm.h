// The mailadm program: one short-lived process that copies its arguments,
// reads the leading options, starts the administration interface (locally
// on an installation, or against a remote server), runs one command, stops
// the interface and ends with an exit code.
//
// TMailAdm holds the program's state for one run. Its output goes to the
// stream it was given (standard output in the program), one line per
// WriteResult: data lines are written always, outcome messages only
// without the quiet option.
//
// Exit codes: 0 success (also help, tutorial and version output, and a
// command line of options only), 1 the interface did not start, 2 the
// command or object word was not recognised, 3 an operation failed. Nothing
// resets the exit code once a command has set it.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/BatchFiles.h"

namespace corvane {

// The argument words: element 0 the program's own path, then one per word.
using TParameters = std::vector<std::string>;

// The most characters a word keeps; longer words are cut.
inline constexpr std::size_t kMaxArgLength = 255;

// Exit codes.
inline constexpr std::int32_t kExitOK = 0;
inline constexpr std::int32_t kExitStartFailed = 1;
inline constexpr std::int32_t kExitParameters = 2;
inline constexpr std::int32_t kExitFailed = 3;

class TMailAdmSession;

class TMailAdm {
  public:
    // Output and input of the run: the lines written and the answers to
    // prompts. InIsTerminal turns echo off while a password is typed.
    // Prompts, and why a remote start failed, go to Errors (standard error
    // when not given), never into Out, where the data lines go.
    TMailAdm(std::ostream& out, std::istream& in, bool inIsTerminal = false,
             std::ostream* errors = nullptr);
    ~TMailAdm();
    TMailAdm(const TMailAdm&) = delete;
    TMailAdm& operator=(const TMailAdm&) = delete;

    // The whole run: LoadArgs, ParseOptions, StartApi, DispatchCommand,
    // StopApi. The exit code.
    std::int32_t Run(int argc, const char* const* argv);

    // Copies the process arguments into Args, each cut to kMaxArgLength.
    void LoadArgs(int argc, const char* const* argv);
    // Replaces Args (element 0 the program) and sets LastOptionIndex to 0.
    // Lengths, when given for every word, are the lengths the words had
    // before they were cut to kMaxArgLength.
    void SetArgs(TParameters args, std::vector<std::size_t> lengths = {});

    // Reads the options from word 1 on: one or two leading '-' or '/' name
    // an option, its value after '=' in the same word or in the next word;
    // unknown names are ignored. Then decides whether a command follows:
    // false (the process ends with ExitCode) after help, for no words at
    // all, for options only, and for fewer than two words after the
    // options (the help of the word given is shown).
    bool ParseOptions();

    // Starts the administration interface; false (after its message and
    // StopApi; exit code 1) when it did not start.
    bool StartApi();
    // Runs the command behind the options (verb, object, parameters).
    void DispatchCommand();
    // Stops the interface and frees the server object.
    void StopApi();

    // Element Index of Args, or '' past the end.
    std::string ArgStr(std::int32_t index) const;
    // The number of words after the program's path.
    std::int32_t ArgCount() const;
    // The length word Index had before it was cut to kMaxArgLength; 0 past
    // the end.
    std::size_t ArgLength(std::int32_t index) const;
    const TParameters& Args() const { return args_; }

    // Writes Text and a line end, unless the quiet option is set and Force
    // is false.
    void WriteResult(std::string_view text, bool force);

    // The parameter at word LastOptionIndex + Index: Name, and unless
    // NameOnly its Value (after the first '=' of the word, else the next
    // word). Index moves past what was read. False once Name is empty.
    bool NextParam(std::int32_t& index, std::string& name, std::string& value, bool nameOnly) const;
    // The value of the first name/value pair from Index on whose name is
    // Name in any letter case; Index is not moved.
    bool FindParam(std::int32_t index, std::string_view name, std::string& value) const;

    // Program state.
    std::int32_t LastOptionIndex = 0;
    bool Quiet = false;
    std::string ServerPath;
    std::string AccountFilter;
    std::string TemplateName;
    std::int32_t ExitCode = kExitOK;
    // The most commands one batch run (a batch file with the files its
    // lines run) may run.
    std::int64_t BatchCommandLimit = kMaxBatchCommands;
    // The remote option's connection information (set: remote mode) and
    // the password file that supplies a missing password.
    bool RemoteRequested = false;
    std::string RemoteInfo;
    std::string PasswordFile;
    // Lets credentials go over plain http to another machine.
    bool AllowPlainBasic = false;
    // Whom an https server must prove to be: the authorities of
    // TLSCAFile, or exactly the certificate TLSServerCertificate, instead
    // of the system's trust store; TLSNoVerify switches the check off.
    std::string TLSCAFile;
    std::string TLSServerCertificate;
    bool TLSNoVerify = false;
    // The URL the remote option resolved to ('' in local mode); set by
    // ConnectRemote.
    std::string RemoteURL;

    // The interface objects of the run (local or remote): made by
    // StartApi, freed by StopApi.
    TMailAdmSession* Session() const { return session_.get(); }

    std::ostream& Out() { return out_; }

  private:
    // One option without its leading '-' or '/'; Index is the option's word
    // and moves on when the value is the next word. False when the process
    // ends (the help option).
    bool ParseOption(std::string_view option, std::int32_t& index);
    // The value of an option: after '=' when there is something after it,
    // else the next word (Index moves on).
    std::string GetOptionValue(std::string_view option, std::int32_t& index) const;
    // The connection information to the server URL (prompting for what is
    // missing), kept in RemoteURL.
    void ConnectRemote();

    std::ostream& out_;
    std::istream& in_;
    std::ostream& errors_;
    bool inIsTerminal_ = false;
    TParameters args_;
    std::vector<std::size_t> argLengths_;
    std::unique_ptr<TMailAdmSession> session_;
};

}  // namespace corvane
