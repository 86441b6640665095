/*
 * Turns a JSON script into the list of actions that drives a dialog, and refuses anything it does
 * not fully understand. LoadScript gathers the bytes from a file or standard input and hands them
 * to ParseScript, which parses the JSON, checks the top-level fields and has each action converted
 * in order. The helpers throw Fail with a ready message, and ParseScript turns that into a false
 * return plus error text, so neither it nor a JSON error reaches the caller as an exception. The
 * caller's Script is written only after the whole text has passed.
 */
#include "HostScript.h"

#include "HostReport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <set>

namespace hxhost {

// A script is a handful of actions; anything this large is not one.
static const size_t kMaxScriptBytes = 1 << 20;

// The same list decides which keys are accepted and is printed in the unknown-key message, so a
// name added here shows up in both.
const std::vector<std::string> &ScriptKeyNames()
{
    // The keys the scripted driver knows how to press in a clock field.
    static const std::vector<std::string> names = {"tab", "left", "right", "up", "down"};
    return names;
}

namespace {

// Filled field by field: the platform library does not export ScriptAction's static makers.
hx::ScriptAction makeAction(hx::ScriptAction::Kind kind, ControlID control = {0, 0}, const std::string &text = "",
                            int part = 0, int poll = 0)
{
    hx::ScriptAction a;
    a.kind = kind;
    a.control = control;
    a.text = text;
    a.part = part;
    a.poll = poll;
    return a;
}

// Not derived from std::exception, so only the explicit catch in ParseScript stops it; call the
// helpers that throw it inside that try block.
struct Fail {
    HostMessage message;
};

// Takes the zero-based array index and reports it counted from 1: index 0 reads "action 1".
HostMessage where(size_t index)
{
    return HostSays("action %1", {std::to_string(index + 1)});
}

// Packs four characters into one code, first character in the highest byte: "abcd" becomes
// 0x61626364. The length is counted in bytes, so an accented letter in UTF-8 takes up more than
// one of the four.
OSType signatureOf(const Json &j, const HostMessage &context)
{
    if (!j.is_string())
        throw Fail{HostSays("%1: \"signature\" must be a string of 4 characters", {context})};
    std::string s = j.get<std::string>();
    if (s.size() != 4)
        throw Fail{HostSays("%1: \"signature\" \"%2\" is not 4 characters", {context, s})};
    OSType code = 0;
    for (unsigned char c : s) {
        if (c < 0x20 || c >= 0x7F)
            throw Fail{HostSays("%1: \"signature\" must be printable ASCII", {context})};
        code = code << 8 | c;
    }
    return code;
}

SInt32 idOf(const Json &j, const HostMessage &context)
{
    if (!j.is_number_integer())
        throw Fail{HostSays("%1: \"id\" must be an integer", {context})};
    long long v = j.get<long long>();
    // Tested on the unsigned value because the conversion above can wrap: 18446744073709551615
    // would arrive in v as -1 and pass the range check below.
    if (j.is_number_unsigned() && j.get<unsigned long long>() > static_cast<unsigned long long>(
                                                                   std::numeric_limits<SInt32>::max()))
        throw Fail{HostSays("%1: \"id\" is out of range", {context})};
    if (v < std::numeric_limits<SInt32>::min() || v > std::numeric_limits<SInt32>::max())
        throw Fail{HostSays("%1: \"id\" is out of range", {context})};
    return static_cast<SInt32>(v);
}

// A misspelled optional field would otherwise be ignored silently and the script would run with a
// default the writer did not ask for.
void onlyKeys(const Json &obj, const std::vector<std::string> &allowed, const HostMessage &context)
{
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool ok = false;
        for (const std::string &a : allowed)
            ok = ok || it.key() == a;
        if (!ok)
            throw Fail{HostSays("%1: unknown field \"%2\"", {context, it.key()})};
    }
}

// The action's own signature wins over the script-wide one, and having neither is an error. The id
// has no default. Each verb passes its own field list, so "text" inside a "click" is refused.
ControlID controlOf(const Json &body, bool hasDefault, OSType defaultSig, const HostMessage &context,
                    const std::vector<std::string> &fields)
{
    if (!body.is_object())
        throw Fail{HostSays("%1: expected an object with \"id\"", {context})};
    onlyKeys(body, fields, context);
    ControlID control{0, 0};
    if (body.contains("signature"))
        control.signature = signatureOf(body["signature"], context);
    else if (hasDefault)
        control.signature = defaultSig;
    else
        throw Fail{HostSays("%1: no \"signature\" (give one here or at the top of the script)", {context})};
    if (!body.contains("id"))
        throw Fail{HostSays("%1: no \"id\"", {context})};
    control.id = idOf(body["id"], context);
    return control;
}

// An empty string is accepted; only a missing field or another JSON type fails. The last argument
// is the phrase that ends the error message.
std::string stringField(const Json &body, const char *field, const HostMessage &context, const HostMessage &what)
{
    if (!body.contains(field) || !body[field].is_string())
        throw Fail{HostSays("%1: needs \"%2\", %3", {context, field, what})};
    return body[field].get<std::string>();
}

hx::ScriptAction parseAction(const Json &action, size_t index, bool hasDefault, OSType defaultSig)
{
    HostMessage context = where(index);
    // The size test also makes begin() below valid: the one key is the verb and its value is the
    // body.
    if (!action.is_object() || action.size() != 1)
        throw Fail{HostSays("%1: expected an object with exactly one of \"click\", \"type\", \"key\", \"press\"", {context})};
    const std::string verb = action.begin().key();
    const Json &body = action.begin().value();
    if (verb == "click") {
        ControlID control = controlOf(body, hasDefault, defaultSig, context, {"signature", "id", "part"});
        // Zero means that no part was given. It cannot be confused with a scripted part, since
        // those start at 1.
        int part = 0;
        if (body.contains("part")) {
            if (!body["part"].is_number_integer() || body["part"].get<long long>() < 1 ||
                body["part"].get<long long>() > 1000)
                throw Fail{HostSays("%1: \"part\" must be a small integer, counted from 1", {context})};
            part = static_cast<int>(body["part"].get<long long>());
        }
        return makeAction(hx::ScriptAction::Kind::Click, control, "", part);
    }
    if (verb == "type") {
        ControlID control = controlOf(body, hasDefault, defaultSig, context, {"signature", "id", "text"});
        return makeAction(hx::ScriptAction::Kind::Type, control, stringField(body, "text", context, HostSays("a string")));
    }
    if (verb == "key") {
        ControlID control = controlOf(body, hasDefault, defaultSig, context, {"signature", "id", "key"});
        std::string key = stringField(body, "key", context, HostSays("a key name"));
        std::string list;
        bool known = false;
        // Runs to the end even after a match, because the error message needs the complete list.
        for (const std::string &k : ScriptKeyNames()) {
            known = known || k == key;
            list += (list.empty() ? "" : ", ") + k;
        }
        if (!known)
            throw Fail{HostSays("%1: unknown key \"%2\" (known: %3)", {context, key, list})};
        return makeAction(hx::ScriptAction::Kind::Key, control, key);
    }
    if (verb == "press") {
        if (body.is_string() && body == "ok")
            return makeAction(hx::ScriptAction::Kind::PressOK);
        if (body.is_string() && body == "cancel")
            return makeAction(hx::ScriptAction::Kind::PressCancel);
        throw Fail{HostSays("%1: \"press\" must be \"ok\" or \"cancel\"", {context})};
    }
    throw Fail{HostSays("%1: unknown action \"%2\" (expected click, type, key, press)", {context, verb})};
}

// A missing field and an empty array both give no polls. Order and repeated numbers are kept as
// written.
std::vector<int> pollsOf(const Json &root, const char *field)
{
    std::vector<int> polls;
    if (!root.contains(field))
        return polls;
    const Json &list = root[field];
    if (!list.is_array())
        throw Fail{HostSays("\"%1\" must be an array of poll numbers", {field})};
    for (const Json &p : list) {
        // An unsigned value too large for long long turns negative when converted, so the lower
        // bound rejects it and no separate unsigned test is needed.
        if (!p.is_number_integer() || p.get<long long>() < 1 ||
            p.get<long long>() > std::numeric_limits<int>::max())
            throw Fail{HostSays("\"%1\": poll numbers are integers from 1", {field})};
        polls.push_back(static_cast<int>(p.get<long long>()));
    }
    return polls;
}

}  // namespace

// Both output pointers may be null; with a null script the text is only validated. On failure
// *script keeps its old contents.
bool ParseScript(const std::string &text, Script *script, HostMessage *error)
{
    HostMessage scratch;
    if (!error)
        error = &scratch;
    Json root;
    // nlohmann keeps the last of two equal keys silently: a second "actions" would replace the first.
    std::vector<std::set<std::string>> keysSeen;
    std::string duplicate;
    // Keeps one set of keys per open object, innermost last, so two actions may each have an "id"
    // while one object may not have two. Only the first repeated key is remembered for the
    // message.
    auto noDuplicateKeys = [&](int, Json::parse_event_t event, Json &parsed) {
        if (event == Json::parse_event_t::object_start) {
            keysSeen.emplace_back();
        } else if (event == Json::parse_event_t::object_end) {
            if (!keysSeen.empty())
                keysSeen.pop_back();
        } else if (event == Json::parse_event_t::key && !keysSeen.empty()) {
            std::string key = parsed.get<std::string>();
            if (!keysSeen.back().insert(key).second && duplicate.empty())
                duplicate = key;
        }
        // Returning false would make the parser drop the value; this callback only watches.
        return true;
    };
    try {
        root = Json::parse(text, noDuplicateKeys);
    } catch (const Json::exception &e) {  // a number too large for any type is out_of_range, not parse_error
        *error = HostSays("not valid JSON: %1", {e.what()});
        return false;
    }
    // Has to wait until parsing ends, since the callback records a duplicate without stopping the
    // parser. A syntax error is therefore reported first.
    if (!duplicate.empty()) {
        *error = HostSays("the key \"%1\" is given twice in one object", {duplicate});
        return false;
    }
    Script out;
    try {
        if (!root.is_object())
            throw Fail{HostSays("the script must be a JSON object with \"actions\"")};
        onlyKeys(root, {"signature", "actions", "holdCancelKeysAtPolls", "holdCommandPeriodAtPolls", "preview"},
                 HostSays("script"));
        if (root.contains("preview")) {
            if (!root["preview"].is_boolean())
                throw Fail{HostSays("\"preview\" must be true or false")};
            out.preview = root["preview"].get<bool>();
        }
        bool hasDefault = root.contains("signature");
        // Checked even if every action brings its own signature. The 0 is never used as a
        // signature, because controlOf looks at hasDefault first.
        OSType defaultSig = hasDefault ? signatureOf(root["signature"], HostSays("script")) : 0;
        if (root.contains("actions")) {
            const Json &actions = root["actions"];
            if (!actions.is_array())
                throw Fail{HostSays("\"actions\" must be an array")};
            for (size_t i = 0; i < actions.size(); ++i) {
                // Parsed before the order check, so a malformed action after a press is reported
                // for its own mistake. Looking at the last stored action is enough, as nothing can
                // be stored after a press. One entry is stored per pass, so a non-empty list also
                // means i is at least 1.
                hx::ScriptAction a = parseAction(actions[i], i, hasDefault, defaultSig);
                // A press that is taken closes the dialog; one that is not is an error at run time.
                if (!out.actions.empty() && (out.actions.back().kind == hx::ScriptAction::Kind::PressOK ||
                                             out.actions.back().kind == hx::ScriptAction::Kind::PressCancel))
                    throw Fail{HostSays("%1: comes after {\"press\": \"%2\"} in %3, which closes the dialog",
                                        {where(i),
                                         out.actions.back().kind == hx::ScriptAction::Kind::PressOK ? "ok" : "cancel",
                                         where(i - 1)})};
                out.actions.push_back(a);
            }
        }
        // Holds are tied to poll numbers rather than to a place in the sequence. They are appended
        // after the loop, so they may follow a press without hitting the check above.
        for (int poll : pollsOf(root, "holdCancelKeysAtPolls"))
            out.actions.push_back(makeAction(hx::ScriptAction::Kind::HoldCancelKeys, {0, 0}, "", 0, poll));
        for (int poll : pollsOf(root, "holdCommandPeriodAtPolls"))
            out.actions.push_back(makeAction(hx::ScriptAction::Kind::HoldCommandPeriod, {0, 0}, "", 0, poll));
    } catch (const Fail &f) {
        *error = f.message;
        return false;
    } catch (const Json::exception &e) {
        *error = HostMessage(e.what());
        return false;
    }
    if (script)
        *script = std::move(out);
    return true;
}

bool LoadScript(const std::string &path, Script *script, HostMessage *error)
{
    HostMessage scratch;
    if (!error)
        error = &scratch;
    // Standard input is duplicated so that the close calls below release the copy and leave
    // descriptor 0 open for the rest of the process.
    int fd = path == "-" ? dup(0) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = HostSays("cannot read the script \"%1\": %2", {path, SystemError(errno)});
        return false;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A signal interrupted the read before it delivered data; nothing is lost by trying again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = HostSays("cannot read the script \"%1\": %2", {path, SystemError(errno)});
            // Closed after the message is built, because close may overwrite errno.
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        // Checked after each chunk, so an endless input stops soon after the limit instead of
        // filling memory. Exactly 1048576 bytes still pass; one more fails.
        if (text.size() > kMaxScriptBytes) {
            *error = HostSays("the script \"%1\" is larger than %2 bytes", {path, std::to_string(kMaxScriptBytes)});
            close(fd);
            return false;
        }
    }
    close(fd);
    HostMessage why;
    // Empty input ends up here too, since an empty text is not valid JSON. The parser's message
    // goes into its own variable and is then wrapped with the path.
    if (!ParseScript(text, script, &why)) {
        *error = HostSays("the script \"%1\" does not parse: %2", {path, why});
        return false;
    }
    return true;
}

}  // namespace hxhost
