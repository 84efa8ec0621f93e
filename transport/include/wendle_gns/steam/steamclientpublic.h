// The EResult codes that the networking calls return, with the library's names and numbers.
// Only the values this API subset hands out are listed.
#pragma once

enum EResult {
    k_EResultNone = 0,
    k_EResultOK = 1,
    k_EResultFail = 2,
    k_EResultNoConnection = 3,
    k_EResultInvalidParam = 8,
    k_EResultInvalidState = 11,
    k_EResultLimitExceeded = 25,
    k_EResultDuplicateRequest = 29,
    k_EResultIgnored = 41,
};
