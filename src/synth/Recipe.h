#pragma once

#include "synth/CabState.h"
#include "formats/Toml.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

// The recipe document: a cabinet recipe as TOML text, written with fixed decimals and read back
// with strict types and ranges. Reading never throws and never clamps. All functions are
// reentrant and may run on any thread.
namespace cabir
{

// The recipe document of a recipe; an empty text when a value cannot be written (a number that
// does not fit its decimal form, a text that is not UTF-8 or too long).
std::string writeToml (const State& recipe);

// The table of one microphone: on, model (when not empty), x, y, distance, angle.
TomlTable micTable (const State::Mic& mic);

// Reads typed keys out of one table, collecting what is wrong in a list shared by all readers of
// one document.
class TomlReader
{
public:
    enum class IssueKind { MissingKey, WrongType, OutOfRange, UnexpectedKey };
    enum class Severity { Error, Warning };

    struct Issue
    {
        IssueKind kind;
        Severity severity;
        std::string path;        // dotted path of the key
        TomlPosition position;
    };

    template <typename T>
    struct Range
    {
        std::optional<T> min;
        std::optional<T> max;
    };

    TomlReader (const TomlTable& table, std::vector<Issue>& issues, Severity unexpected, std::string path);

    void readInteger (const std::string& key, int64_t& out, Range<int64_t> range, bool absenceAllowed);
    void readString (const std::string& key, std::string& out, bool absenceAllowed);
    void readBool (const std::string& key, bool& out);
    void readNumber (const std::string& key, double& out, Range<double> range);

    // Looks up a sub-table and marks it seen; records a wrong-type error when the key holds
    // something else. Null when absent or not a table.
    const TomlTable* subTable (const std::string& key);
    TomlReader child (const TomlTable& table, const std::string& key) const;

    // Records every entry no read marked seen, once.
    void finish();

private:
    const TomlValue* lookup (const std::string& key);
    std::string pathOf (const std::string& key) const;
    void add (IssueKind kind, const std::string& key, TomlPosition position);

    const TomlTable& table;
    std::vector<Issue>& issues;
    Severity unexpectedSeverity;
    std::string path;
    std::vector<bool> seen;
    bool finished = false;
};

// Parses and reads a recipe document, without the catalogue checks.
std::optional<State> readToml (const char* text, size_t length);

// readToml plus the catalogue checks: the box must be a cabinet of the bass or the guitar panel
// catalogue, and both microphone models must be empty or microphones of that catalogue.
std::optional<State> parseRecipe (const std::string& text);

struct RecipeParse
{
    State recipe;
    bool valid = false;
};

// Always a recipe: the parsed one with valid set, or the default one with valid clear.
RecipeParse parseRecipeOrDefault (const juce::String& text);

} // namespace cabir
