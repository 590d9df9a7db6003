#pragma once

// The one way into the Cryptoki types. p11-kit's header gives the Windows layout (packed, with the
// 32-bit unsigned long of that platform) under _WIN32 and the native layout elsewhere.
#include <p11-kit/pkcs11.h>

// p11-kit leaves these lowercase helper macros defined; they would rename ordinary identifiers.
#undef ck_rsa_pkcs_mgf_type_t
#undef ck_rsa_pkcs_oaep_source_type_t
#undef hash_alg
#undef s_len
#undef source_data
#undef source_data_len
#undef counter_bits
#undef iv_ptr
#undef iv_len
#undef iv_bits
#undef aad_ptr
#undef aad_len
#undef tag_bits
#undef shared_data_len
#undef shared_data
#undef public_data_len
#undef public_data
#undef string_data
#undef string_data_len
#undef data_params

#if defined(_WIN32) && defined(_WIN64)
#include <cstddef>

// Modules are called in the Windows layout: 32-bit CK_ULONG, structures packed to one byte.
static_assert(sizeof(CK_ULONG) == 4, "CK_ULONG must be 32 bits");
static_assert(sizeof(CK_BBOOL) == 1, "CK_BBOOL must be one byte");
static_assert(sizeof(CK_ATTRIBUTE) == 16 && offsetof(CK_ATTRIBUTE, pValue) == 4
                  && offsetof(CK_ATTRIBUTE, ulValueLen) == 12,
              "CK_ATTRIBUTE layout");
static_assert(sizeof(CK_MECHANISM) == 16 && offsetof(CK_MECHANISM, pParameter) == 4
                  && offsetof(CK_MECHANISM, ulParameterLen) == 12,
              "CK_MECHANISM layout");
static_assert(sizeof(CK_C_INITIALIZE_ARGS) == 44 && offsetof(CK_C_INITIALIZE_ARGS, DestroyMutex) == 8
                  && offsetof(CK_C_INITIALIZE_ARGS, LockMutex) == 16
                  && offsetof(CK_C_INITIALIZE_ARGS, UnlockMutex) == 24 && offsetof(CK_C_INITIALIZE_ARGS, flags) == 32
                  && offsetof(CK_C_INITIALIZE_ARGS, pReserved) == 36,
              "CK_C_INITIALIZE_ARGS layout");
static_assert(sizeof(CK_SESSION_INFO) == 16 && offsetof(CK_SESSION_INFO, state) == 4, "CK_SESSION_INFO layout");
static_assert(sizeof(CK_SLOT_INFO) == 104 && offsetof(CK_SLOT_INFO, manufacturerID) == 64, "CK_SLOT_INFO layout");
static_assert(sizeof(CK_TOKEN_INFO) == 160 && offsetof(CK_TOKEN_INFO, manufacturerID) == 32
                  && offsetof(CK_TOKEN_INFO, model) == 64 && offsetof(CK_TOKEN_INFO, serialNumber) == 80
                  && offsetof(CK_TOKEN_INFO, flags) == 96,
              "CK_TOKEN_INFO layout");
static_assert(offsetof(CK_FUNCTION_LIST, C_Initialize) == 2, "function pointers follow the 2-byte version");
#endif
