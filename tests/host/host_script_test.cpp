// Reading the user's actions from a script: what each form becomes, and what is refused.
#include "HostScript.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

using namespace hxhost;
using Kind = hx::ScriptAction::Kind;

// The script becomes one flat list: the five actions in the order written, then an entry for each
// poll number, cancel keys before command-period.
TEST(HostScript, ActionsMapOntoTheScriptedDriver)
{
    Script script;
    HostMessage error;
    ASSERT_TRUE(ParseScript(R"({
        "signature": "Toch",
        "actions": [
            {"click": {"id": 10}},
            {"click": {"signature": "Othr", "id": 11, "part": 2}},
            {"type": {"id": 12, "text": "2024\u00e9"}},
            {"key": {"id": 12, "key": "tab"}},
            {"press": "ok"}
        ],
        "holdCancelKeysAtPolls": [3, 1],
        "holdCommandPeriodAtPolls": [2]
    })",
                            &script, &error))
        << error.english;
    // The signature at the top of the script is the default for controls that name none. The
    // second click gives its own, "Othr", which wins.
    const OSType toch = HX_FOURCC('T', 'o', 'c', 'h');
    // Zero or an empty text stands for a field the script left out. The poll numbers 3 and 1 keep
    // the order they were given in and are not sorted.
    struct Row {
        Kind kind;
        OSType signature;
        SInt32 id;
        std::string text;
        int part, poll;
    } rows[] = {
        {Kind::Click, toch, 10, "", 0, 0},
        {Kind::Click, HX_FOURCC('O', 't', 'h', 'r'), 11, "", 2, 0},
        {Kind::Type, toch, 12, "2024\xC3\xA9", 0, 0},
        {Kind::Key, toch, 12, "tab", 0, 0},
        {Kind::PressOK, 0, 0, "", 0, 0},
        {Kind::HoldCancelKeys, 0, 0, "", 0, 3},
        {Kind::HoldCancelKeys, 0, 0, "", 0, 1},
        {Kind::HoldCommandPeriod, 0, 0, "", 0, 2},
    };
    // Five actions, two cancel polls and one command-period poll make eight. This is an ASSERT
    // because the loop indexes both lists together.
    ASSERT_EQ(std::size(rows), script.actions.size());
    for (size_t i = 0; i < std::size(rows); ++i) {
        const hx::ScriptAction &a = script.actions[i];
        EXPECT_EQ(rows[i].kind, a.kind) << "row " << i;
        // Presses and holds address no control, so their signature, ID and part are not compared.
        if (rows[i].kind == Kind::Click || rows[i].kind == Kind::Type || rows[i].kind == Kind::Key) {
            EXPECT_EQ(rows[i].signature, a.control.signature) << "row " << i;
            EXPECT_EQ(rows[i].id, a.control.id) << "row " << i;
            EXPECT_EQ(rows[i].part, a.part) << "row " << i;
        }
        if (rows[i].kind == Kind::Type || rows[i].kind == Kind::Key) {
            EXPECT_EQ(rows[i].text, a.text) << "row " << i;
        }
        // Polls are counted from 1, so 0 can safely mark the rows that have none.
        if (rows[i].poll) {
            EXPECT_EQ(rows[i].poll, a.poll) << "row " << i;
        }
    }
    // The same Script is passed again. A size of 1 afterwards shows that parsing replaces the
    // eight earlier actions and does not add to them.
    ASSERT_TRUE(ParseScript(R"({"actions": [{"press": "cancel"}]})", &script, &error)) << error.english;
    ASSERT_EQ(1u, script.actions.size());
    EXPECT_EQ(Kind::PressCancel, script.actions[0].kind);
}

// A missing list and an empty one mean the same. No signature is needed either, since no control
// is addressed.
TEST(HostScript, EmptyScriptsAreValid)
{
    for (const char *text : {"{}", R"({"actions": []})"}) {
        Script script;
        HostMessage error;
        EXPECT_TRUE(ParseScript(text, &script, &error)) << text << ": " << error.english;
        EXPECT_TRUE(script.actions.empty()) << text;
    }
}

TEST(HostScript, BadScriptsAreRefusedWithWhatIsWrong)
{
    // The second field is only a part of the message, so the words around it may change, but the
    // action number, counted from 1, and the field name must be right. Values are refused, not
    // adjusted: 4294967296 is one more than 32 bits can hold and must not wrap to 0, "10" is not
    // read as a number, and 1.5 is not rounded. A misspelt "actoins" has to be an error too, or
    // the script would pass as an empty one.
    struct Row {
        const char *text;
        const char *messagePart;
    } rows[] = {
        {"", "not valid JSON"},
        {"{\"actions\": [", "not valid JSON"},
        // Found by fuzzing: a number no type holds used to escape as an exception and abort.
        {R"({"actions": [1e4777]})", "not valid JSON"},
        {"[]", "JSON object"},
        {R"({"actions": {}})", "\"actions\" must be an array"},
        {R"({"actoins": []})", "unknown field \"actoins\""},
        {R"({"actions": [42]})", "action 1: expected an object"},
        {R"({"actions": [{"press": "ok", "click": {}}]})", "action 1: expected an object with exactly one"},
        {R"({"actions": [{"press": "ok"}, {"jump": 1}]})", "action 2: unknown action \"jump\""},
        {R"({"actions": [{"click": {"id": 10}}]})", "action 1: no \"signature\""},
        {R"({"signature": "Toc", "actions": []})", "not 4 characters"},
        {R"({"signature": 5, "actions": []})", "\"signature\" must be a string"},
        {R"({"actions": [{"click": {"signature": "Toch"}}]})", "no \"id\""},
        {R"({"actions": [{"click": {"signature": "Toch", "id": "10"}}]})", "\"id\" must be an integer"},
        {R"({"actions": [{"click": {"signature": "Toch", "id": 4294967296}}]})", "out of range"},
        {R"({"actions": [{"click": {"signature": "Toch", "id": 1, "colour": 1}}]})", "unknown field \"colour\""},
        {R"({"actions": [{"click": {"signature": "Toch", "id": 1, "part": -1}}]})", "\"part\""},
        // Actions that could never do anything: parts count from 1, a press closes the dialog,
        // and a second equal key would silently replace the first.
        {R"({"actions": [{"click": {"signature": "Toch", "id": 11, "part": 0}}]})", "\"part\" must be a small integer, counted from 1"},
        {R"({"actions": [{"press": "ok"}, {"click": {"signature": "Toch", "id": 10}}]})",
         "action 2: comes after {\"press\": \"ok\"} in action 1, which closes the dialog"},
        {R"({"actions": [{"press": "cancel"}, {"press": "ok"}]})", "action 2: comes after {\"press\": \"cancel\"}"},
        {R"({"actions": [{"press": "ok"}], "actions": []})", "the key \"actions\" is given twice in one object"},
        {R"({"actions": [{"click": {"signature": "Toch", "id": 10, "id": 20}}]})", "the key \"id\" is given twice"},
        {R"({"actions": [{"type": {"signature": "Toch", "id": 12}}]})", "needs \"text\""},
        {R"({"actions": [{"type": {"signature": "Toch", "id": 12, "text": 2024}}]})", "needs \"text\""},
        {R"({"actions": [{"key": {"signature": "Toch", "id": 12, "key": "f13"}}]})", "unknown key \"f13\""},
        {R"({"actions": [{"press": "maybe"}]})", "\"press\" must be \"ok\" or \"cancel\""},
        {R"({"actions": [{"press": 1}]})", "\"press\" must be"},
        {R"({"holdCancelKeysAtPolls": 3})", "must be an array"},
        {R"({"holdCancelKeysAtPolls": [0]})", "integers from 1"},
        {R"({"holdCancelKeysAtPolls": [1.5]})", "integers from 1"},
        {R"({"holdCommandPeriodAtPolls": ["x"]})", "integers from 1"},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        // A new Script and message for each row, so that text left over from one row cannot
        // satisfy the search in the next.
        Script script;
        HostMessage error;
        EXPECT_FALSE(ParseScript(rows[i].text, &script, &error)) << "row " << i << ": " << rows[i].text;
        EXPECT_NE(std::string::npos, error.english.find(rows[i].messagePart))
            << "row " << i << ": " << rows[i].text << "\n  gave: " << error.english;
    }
}

// A caller may show the message alone, so each failure has to carry the path as well as the
// reason, whether the file cannot be read, is too big or does not parse.
TEST(HostScript, LoadScriptNamesTheFile)
{
    hxtest::TempDir dir;
    std::string bad = dir.makeFile("bad.json", "{");
    // 2 << 20 is 2,097,152 bytes. Blank text is no valid JSON either, so getting "larger than" and
    // not a parse error shows that the size is checked first.
    std::string big = dir.makeFile("big.json", std::string(2 << 20, ' '));
    struct Row {
        std::string path;
        const char *messagePart;
    } rows[] = {
        {bad, "does not parse"},
        {dir / "absent.json", "No such file"},
        {dir.path(), "Is a directory"},
        {big, "larger than"},
    };
    for (const Row &row : rows) {
        // Fresh objects keep the path and reason of the previous row out of this check.
        Script script;
        HostMessage error;
        EXPECT_FALSE(LoadScript(row.path, &script, &error)) << row.path;
        EXPECT_NE(std::string::npos, error.english.find(row.path)) << row.path << ": " << error.english;
        EXPECT_NE(std::string::npos, error.english.find(row.messagePart)) << row.path << ": " << error.english;
    }
    // The same kind of file with a valid script, to show that the refusals above come from the
    // files and not from LoadScript refusing everything.
    std::string good = dir.makeFile("good.json", R"({"actions": [{"press": "ok"}]})");
    Script script;
    HostMessage error;
    ASSERT_TRUE(LoadScript(good, &script, &error)) << error.english;
    ASSERT_EQ(1u, script.actions.size());
    EXPECT_EQ(Kind::PressOK, script.actions[0].kind);
}
