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
