#pragma once
// A failing result code of the XML layer as an exception, with the failing object's error
// description and source where it offers them. Raised and caught inside the XML document wrapper
// only; nothing outside it reads what the exception carries.
#include "foundation/Exception.h"
#include "platform/HResult.h"

#include <string>

class ECOMError : public Exception {
public:
    // A null text becomes empty.
    ECOMError(platform::HRESULT hr, const char* description, const char* source);
    // The description built from the code alone: "Ошибка! (0x%08X)", since this platform keeps no
    // message table for the codes. The source is empty.
    explicit ECOMError(platform::HRESULT hr);

    platform::HRESULT hr;
    std::string description;
    std::string source;
};

// What the object on which a call failed can tell about the failure, in place of a COM error
// object: the layer's own error text (libxml2's message) and where it came from. An object that
// offers error information but has none for this failure gives both texts empty.
struct ErrorInfo {
    std::string description;
    std::string source;
};

// Returns hr when it is no failure (S_FALSE passes too); otherwise throws ECOMError carrying what
// `info` tells, or, for an object that offers no error information (null), the description
// built from the code.
platform::HRESULT CheckHResult(platform::HRESULT hr, const ErrorInfo* info);

// Returns hr when it is no failure; otherwise throws ECOMError built from the code alone.
platform::HRESULT ThrowIfFailed(platform::HRESULT hr);
