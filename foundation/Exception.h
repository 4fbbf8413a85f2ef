#pragma once
// The base of the XML layer's exceptions. Raised and caught inside the XML document wrapper
// only: no exception of this family leaves it.
#include <exception>

class Exception : public std::exception {
public:
    ~Exception() override = default;
};
