#pragma once

#include "underwater/WorldFiles.h"

#include <juce_core/juce_core.h>

namespace zephyramp::worlds
{
using Resolver = std::function<juce::File (const std::string& name)>;

/** Files over the framework's file classes: read and exists resolve a name with the file
    resolver, list with the folder resolver. Both must be set: an operation whose resolver is
    empty throws std::bad_function_call. */
Files juceFiles (Resolver fileResolver, Resolver folderResolver);
} // namespace zephyramp::worlds

namespace zephyramp::face
{
/** The top-level folder names a shipped file access resolves as shared folders, with the product
    and the override variable they are resolved for. */
struct ShippedFolder
{
    std::vector<std::string> names;
    std::string product;
    std::string variable;
};

/** The product's shipped art as Files: a name resolves to the file of the override folder the
    environment variable names when it exists there, else to the product's Faces folder
    (artFile); folders likewise. A name whose first component is one of the shared folder names
    resolves inside that folder, itself resolved as a folder. */
worlds::Files shippedFiles (const std::string& productId, const std::string& variable, std::vector<std::string> sharedFolders);
} // namespace zephyramp::face
