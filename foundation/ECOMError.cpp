/*
 * Builds the XML layer's exception from a result code, and turns failing codes into thrown
 * exceptions.
 */
#include "foundation/ECOMError.h"

#include "foundation/Helpers.h"

ECOMError::ECOMError(platform::HRESULT hr, const char* description, const char* source)
    : hr(hr), description(description ? description : ""), source(source ? source : "") {}

ECOMError::ECOMError(platform::HRESULT hr) : hr(hr) {
    // Building the text must not turn into a second failure: the object is complete either way.
    try {
        // %08X pads to eight upper-case digits: code 0x1F gives "Ошибка! (0x0000001F)".
        description = FormatString("Ошибка! (0x%08X)", static_cast<unsigned>(hr));
    } catch (...) {
    }
}

platform::HRESULT CheckHResult(platform::HRESULT hr, const ErrorInfo* info) {
    if (!platform::Failed(hr))
        return hr;
    if (info == nullptr)
        throw ECOMError(hr);
    // The constructor copies both texts into its own strings, so the exception does not depend on
    // info after the throw.
    throw ECOMError(hr, info->description.c_str(), info->source.c_str());
}

platform::HRESULT ThrowIfFailed(platform::HRESULT hr) {
    if (platform::Failed(hr))
        throw ECOMError(hr);
    return hr;
}
