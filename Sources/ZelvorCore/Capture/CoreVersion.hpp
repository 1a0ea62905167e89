/*
 * Declares access to the core's version as a C string.
 */
#pragma once
namespace zelvor {
const char* coreVersion();
}
