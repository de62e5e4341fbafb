// The names README.md's code fragments use without making them, as a reader would have
// them at hand. Included after every public header of Quendrix.
#pragma once

#include <memory>
#include <string>

inline Quendrix::DBManager db;                            // the connection manager
inline std::shared_ptr<Quendrix::BaseDriver> driver;      // any driver
inline std::string bytes;                                 // text as an engine hands it over
inline std::string secret;                                // a password
inline Quendrix::Value data, html;                        // values to cache
