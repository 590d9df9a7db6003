#include "core/pkcs11logger.h"
#include "core/logger.h"

#include <QDebug>
#include <QString>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <new>
#include <type_traits>

namespace {

struct Name
{
    CK_ULONG value;
    const char* name;
};

const Name kReturnValues[] = {
    {0x0, "CKR_OK"},
    {0x1, "CKR_CANCEL"},
    {0x2, "CKR_HOST_MEMORY"},
    {0x3, "CKR_SLOT_ID_INVALID"},
    {0x5, "CKR_GENERAL_ERROR"},
    {0x6, "CKR_FUNCTION_FAILED"},
    {0x7, "CKR_ARGUMENTS_BAD"},
    {0x8, "CKR_NO_EVENT"},
    {0x9, "CKR_NEED_TO_CREATE_THREADS"},
    {0xA, "CKR_CANT_LOCK"},
    {0x10, "CKR_ATTRIBUTE_READ_ONLY"},
    {0x11, "CKR_ATTRIBUTE_SENSITIVE"},
    {0x12, "CKR_ATTRIBUTE_TYPE_INVALID"},
    {0x13, "CKR_ATTRIBUTE_VALUE_INVALID"},
    {0x20, "CKR_DATA_INVALID"},
    {0x21, "CKR_DATA_LEN_RANGE"},
    {0x30, "CKR_DEVICE_ERROR"},
    {0x31, "CKR_DEVICE_MEMORY"},
    {0x32, "CKR_DEVICE_REMOVED"},
    {0x40, "CKR_ENCRYPTED_DATA_INVALID"},
    {0x41, "CKR_ENCRYPTED_DATA_LEN_RANGE"},
    {0x50, "CKR_FUNCTION_CANCELED"},
    {0x51, "CKR_FUNCTION_NOT_PARALLEL"},
    {0x54, "CKR_FUNCTION_NOT_SUPPORTED"},
    {0x60, "CKR_KEY_HANDLE_INVALID"},
    {0x62, "CKR_KEY_SIZE_RANGE"},
    {0x63, "CKR_KEY_TYPE_INCONSISTENT"},
    {0x64, "CKR_KEY_NOT_NEEDED"},
    {0x65, "CKR_KEY_CHANGED"},
    {0x66, "CKR_KEY_NEEDED"},
    {0x67, "CKR_KEY_INDIGESTIBLE"},
    {0x68, "CKR_KEY_FUNCTION_NOT_PERMITTED"},
    {0x69, "CKR_KEY_NOT_WRAPPABLE"},
    {0x6A, "CKR_KEY_UNEXTRACTABLE"},
    {0x70, "CKR_MECHANISM_INVALID"},
    {0x71, "CKR_MECHANISM_PARAM_INVALID"},
    {0x82, "CKR_OBJECT_HANDLE_INVALID"},
    {0x90, "CKR_OPERATION_ACTIVE"},
    {0x91, "CKR_OPERATION_NOT_INITIALIZED"},
    {0xA0, "CKR_PIN_INCORRECT"},
    {0xA1, "CKR_PIN_INVALID"},
    {0xA2, "CKR_PIN_LEN_RANGE"},
    {0xA3, "CKR_PIN_EXPIRED"},
    {0xA4, "CKR_PIN_LOCKED"},
    {0xB0, "CKR_SESSION_CLOSED"},
    {0xB1, "CKR_SESSION_COUNT"},
    {0xB3, "CKR_SESSION_HANDLE_INVALID"},
    {0xB4, "CKR_SESSION_PARALLEL_NOT_SUPPORTED"},
    {0xB5, "CKR_SESSION_READ_ONLY"},
    {0xB6, "CKR_SESSION_EXISTS"},
    {0xB7, "CKR_SESSION_READ_ONLY_EXISTS"},
    {0xB8, "CKR_SESSION_READ_WRITE_SO_EXISTS"},
    {0xC0, "CKR_SIGNATURE_INVALID"},
    {0xC1, "CKR_SIGNATURE_LEN_RANGE"},
    {0xD0, "CKR_TEMPLATE_INCOMPLETE"},
    {0xD1, "CKR_TEMPLATE_INCONSISTENT"},
    {0xE0, "CKR_TOKEN_NOT_PRESENT"},
    {0xE1, "CKR_TOKEN_NOT_RECOGNIZED"},
    {0xE2, "CKR_TOKEN_WRITE_PROTECTED"},
    {0xF0, "CKR_UNWRAPPING_KEY_HANDLE_INVALID"},
    {0xF1, "CKR_UNWRAPPING_KEY_SIZE_RANGE"},
    {0xF2, "CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT"},
    {0x100, "CKR_USER_ALREADY_LOGGED_IN"},
    {0x101, "CKR_USER_NOT_LOGGED_IN"},
    {0x102, "CKR_USER_PIN_NOT_INITIALIZED"},
    {0x103, "CKR_USER_TYPE_INVALID"},
    {0x104, "CKR_USER_ANOTHER_ALREADY_LOGGED_IN"},
    {0x105, "CKR_USER_TOO_MANY_TYPES"},
    {0x110, "CKR_WRAPPED_KEY_INVALID"},
    {0x112, "CKR_WRAPPED_KEY_LEN_RANGE"},
    {0x113, "CKR_WRAPPING_KEY_HANDLE_INVALID"},
    {0x114, "CKR_WRAPPING_KEY_SIZE_RANGE"},
    {0x115, "CKR_WRAPPING_KEY_TYPE_INCONSISTENT"},
    {0x120, "CKR_RANDOM_SEED_NOT_SUPPORTED"},
    {0x121, "CKR_RANDOM_NO_RNG"},
    {0x130, "CKR_DOMAIN_PARAMS_INVALID"},
    {0x150, "CKR_BUFFER_TOO_SMALL"},
    {0x160, "CKR_SAVED_STATE_INVALID"},
    {0x170, "CKR_INFORMATION_SENSITIVE"},
    {0x180, "CKR_STATE_UNSAVEABLE"},
    {0x190, "CKR_CRYPTOKI_NOT_INITIALIZED"},
    {0x191, "CKR_CRYPTOKI_ALREADY_INITIALIZED"},
    {0x1A0, "CKR_MUTEX_BAD"},
    {0x1A1, "CKR_MUTEX_NOT_LOCKED"},
    {0x1B0, "CKR_NEW_PIN_MODE"},
    {0x1B1, "CKR_NEXT_OTP"},
    {0x200, "CKR_FUNCTION_REJECTED"},
};

const Name kMechanisms[] = {
    {0x0, "CKM_RSA_PKCS_KEY_PAIR_GEN"},
    {0x1, "CKM_RSA_PKCS"},
    {0x2, "CKM_RSA_9796"},
    {0x3, "CKM_RSA_X_509"},
    {0x4, "CKM_MD2_RSA_PKCS"},
    {0x5, "CKM_MD5_RSA_PKCS"},
    {0x6, "CKM_SHA1_RSA_PKCS"},
    {0x7, "CKM_RIPEMD128_RSA_PKCS"},
    {0x8, "CKM_RIPEMD160_RSA_PKCS"},
    {0x9, "CKM_RSA_PKCS_OAEP"},
    {0xA, "CKM_RSA_X9_31_KEY_PAIR_GEN"},
    {0xB, "CKM_RSA_X9_31"},
    {0xC, "CKM_SHA1_RSA_X9_31"},
    {0xD, "CKM_RSA_PKCS_PSS"},
    {0xE, "CKM_SHA1_RSA_PKCS_PSS"},
    {0x10, "CKM_DSA_KEY_PAIR_GEN"},
    {0x11, "CKM_DSA"},
    {0x12, "CKM_DSA_SHA1"},
    {0x20, "CKM_DH_PKCS_KEY_PAIR_GEN"},
    {0x21, "CKM_DH_PKCS_DERIVE"},
    {0x30, "CKM_X9_42_DH_KEY_PAIR_GEN"},
    {0x31, "CKM_X9_42_DH_DERIVE"},
    {0x32, "CKM_X9_42_DH_HYBRID_DERIVE"},
    {0x33, "CKM_X9_42_MQV_DERIVE"},
    {0x40, "CKM_SHA256_RSA_PKCS"},
    {0x41, "CKM_SHA384_RSA_PKCS"},
    {0x42, "CKM_SHA512_RSA_PKCS"},
    {0x43, "CKM_SHA256_RSA_PKCS_PSS"},
    {0x44, "CKM_SHA384_RSA_PKCS_PSS"},
    {0x45, "CKM_SHA512_RSA_PKCS_PSS"},
    {0x46, "CKM_SHA224_RSA_PKCS"},
    {0x47, "CKM_SHA224_RSA_PKCS_PSS"},
    {0x100, "CKM_RC2_KEY_GEN"},
    {0x101, "CKM_RC2_ECB"},
    {0x102, "CKM_RC2_CBC"},
    {0x103, "CKM_RC2_MAC"},
    {0x104, "CKM_RC2_MAC_GENERAL"},
    {0x105, "CKM_RC2_CBC_PAD"},
    {0x110, "CKM_RC4_KEY_GEN"},
    {0x111, "CKM_RC4"},
    {0x120, "CKM_DES_KEY_GEN"},
    {0x121, "CKM_DES_ECB"},
    {0x122, "CKM_DES_CBC"},
    {0x123, "CKM_DES_MAC"},
    {0x124, "CKM_DES_MAC_GENERAL"},
    {0x125, "CKM_DES_CBC_PAD"},
    {0x130, "CKM_DES2_KEY_GEN"},
    {0x131, "CKM_DES3_KEY_GEN"},
    {0x132, "CKM_DES3_ECB"},
    {0x133, "CKM_DES3_CBC"},
    {0x134, "CKM_DES3_MAC"},
    {0x135, "CKM_DES3_MAC_GENERAL"},
    {0x136, "CKM_DES3_CBC_PAD"},
    {0x140, "CKM_CDMF_KEY_GEN"},
    {0x141, "CKM_CDMF_ECB"},
    {0x142, "CKM_CDMF_CBC"},
    {0x143, "CKM_CDMF_MAC"},
    {0x144, "CKM_CDMF_MAC_GENERAL"},
    {0x145, "CKM_CDMF_CBC_PAD"},
    {0x150, "CKM_DES_OFB64"},
    {0x151, "CKM_DES_OFB8"},
    {0x152, "CKM_DES_CFB64"},
    {0x153, "CKM_DES_CFB8"},
    {0x200, "CKM_MD2"},
    {0x201, "CKM_MD2_HMAC"},
    {0x202, "CKM_MD2_HMAC_GENERAL"},
    {0x210, "CKM_MD5"},
    {0x211, "CKM_MD5_HMAC"},
    {0x212, "CKM_MD5_HMAC_GENERAL"},
    {0x220, "CKM_SHA_1"},
    {0x221, "CKM_SHA_1_HMAC"},
    {0x222, "CKM_SHA_1_HMAC_GENERAL"},
    {0x230, "CKM_RIPEMD128"},
    {0x231, "CKM_RIPEMD128_HMAC"},
    {0x232, "CKM_RIPEMD128_HMAC_GENERAL"},
    {0x240, "CKM_RIPEMD160"},
    {0x241, "CKM_RIPEMD160_HMAC"},
    {0x242, "CKM_RIPEMD160_HMAC_GENERAL"},
    {0x250, "CKM_SHA256"},
    {0x251, "CKM_SHA256_HMAC"},
    {0x252, "CKM_SHA256_HMAC_GENERAL"},
    {0x255, "CKM_SHA224"},
    {0x256, "CKM_SHA224_HMAC"},
    {0x257, "CKM_SHA224_HMAC_GENERAL"},
    {0x260, "CKM_SHA384"},
    {0x261, "CKM_SHA384_HMAC"},
    {0x262, "CKM_SHA384_HMAC_GENERAL"},
    {0x270, "CKM_SHA512"},
    {0x271, "CKM_SHA512_HMAC"},
    {0x272, "CKM_SHA512_HMAC_GENERAL"},
    {0x280, "CKM_SECURID_KEY_GEN"},
    {0x282, "CKM_SECURID"},
    {0x290, "CKM_HOTP_KEY_GEN"},
    {0x291, "CKM_HOTP"},
    {0x2A0, "CKM_ACTI"},
    {0x2A1, "CKM_ACTI_KEY_GEN"},
    {0x300, "CKM_CAST_KEY_GEN"},
    {0x301, "CKM_CAST_ECB"},
    {0x302, "CKM_CAST_CBC"},
    {0x303, "CKM_CAST_MAC"},
    {0x304, "CKM_CAST_MAC_GENERAL"},
    {0x305, "CKM_CAST_CBC_PAD"},
    {0x310, "CKM_CAST3_KEY_GEN"},
    {0x311, "CKM_CAST3_ECB"},
    {0x312, "CKM_CAST3_CBC"},
    {0x313, "CKM_CAST3_MAC"},
    {0x314, "CKM_CAST3_MAC_GENERAL"},
    {0x315, "CKM_CAST3_CBC_PAD"},
    {0x320, "CKM_CAST5_KEY_GEN or CKM_CAST128_KEY_GEN"},
    {0x321, "CKM_CAST5_ECB or CKM_CAST128_ECB"},
    {0x322, "CKM_CAST5_CBC or CKM_CAST128_CBC"},
    {0x323, "CKM_CAST5_MAC or CKM_CAST128_MAC"},
    {0x324, "CKM_CAST5_MAC_GENERAL or CKM_CAST128_MAC_GENERAL"},
    {0x325, "CKM_CAST5_CBC_PAD or CKM_CAST128_CBC_PAD"},
    {0x330, "CKM_RC5_KEY_GEN"},
    {0x331, "CKM_RC5_ECB"},
    {0x332, "CKM_RC5_CBC"},
    {0x333, "CKM_RC5_MAC"},
    {0x334, "CKM_RC5_MAC_GENERAL"},
    {0x335, "CKM_RC5_CBC_PAD"},
    {0x340, "CKM_IDEA_KEY_GEN"},
    {0x341, "CKM_IDEA_ECB"},
    {0x342, "CKM_IDEA_CBC"},
    {0x343, "CKM_IDEA_MAC"},
    {0x344, "CKM_IDEA_MAC_GENERAL"},
    {0x345, "CKM_IDEA_CBC_PAD"},
    {0x350, "CKM_GENERIC_SECRET_KEY_GEN"},
    {0x360, "CKM_CONCATENATE_BASE_AND_KEY"},
    {0x362, "CKM_CONCATENATE_BASE_AND_DATA"},
    {0x363, "CKM_CONCATENATE_DATA_AND_BASE"},
    {0x364, "CKM_XOR_BASE_AND_DATA"},
    {0x365, "CKM_EXTRACT_KEY_FROM_KEY"},
    {0x370, "CKM_SSL3_PRE_MASTER_KEY_GEN"},
    {0x371, "CKM_SSL3_MASTER_KEY_DERIVE"},
    {0x372, "CKM_SSL3_KEY_AND_MAC_DERIVE"},
    {0x373, "CKM_SSL3_MASTER_KEY_DERIVE_DH"},
    {0x374, "CKM_TLS_PRE_MASTER_KEY_GEN"},
    {0x375, "CKM_TLS_MASTER_KEY_DERIVE"},
    {0x376, "CKM_TLS_KEY_AND_MAC_DERIVE"},
    {0x377, "CKM_TLS_MASTER_KEY_DERIVE_DH"},
    {0x378, "CKM_TLS_PRF"},
    {0x380, "CKM_SSL3_MD5_MAC"},
    {0x381, "CKM_SSL3_SHA1_MAC"},
    {0x390, "CKM_MD5_KEY_DERIVATION"},
    {0x391, "CKM_MD2_KEY_DERIVATION"},
    {0x392, "CKM_SHA1_KEY_DERIVATION"},
    {0x393, "CKM_SHA256_KEY_DERIVATION"},
    {0x394, "CKM_SHA384_KEY_DERIVATION"},
    {0x395, "CKM_SHA512_KEY_DERIVATION"},
    {0x396, "CKM_SHA224_KEY_DERIVATION"},
    {0x3A0, "CKM_PBE_MD2_DES_CBC"},
    {0x3A1, "CKM_PBE_MD5_DES_CBC"},
    {0x3A2, "CKM_PBE_MD5_CAST_CBC"},
    {0x3A3, "CKM_PBE_MD5_CAST3_CBC"},
    {0x3A4, "CKM_PBE_MD5_CAST5_CBC or CKM_PBE_MD5_CAST128_CBC"},
    {0x3A5, "CKM_PBE_SHA1_CAST5_CBC or CKM_PBE_SHA1_CAST128_CBC"},
    {0x3A6, "CKM_PBE_SHA1_RC4_128"},
    {0x3A7, "CKM_PBE_SHA1_RC4_40"},
    {0x3A8, "CKM_PBE_SHA1_DES3_EDE_CBC"},
    {0x3A9, "CKM_PBE_SHA1_DES2_EDE_CBC"},
    {0x3AA, "CKM_PBE_SHA1_RC2_128_CBC"},
    {0x3AB, "CKM_PBE_SHA1_RC2_40_CBC"},
    {0x3B0, "CKM_PKCS5_PBKD2"},
    {0x3C0, "CKM_PBA_SHA1_WITH_SHA1_HMAC"},
    {0x3D0, "CKM_WTLS_PRE_MASTER_KEY_GEN"},
    {0x3D1, "CKM_WTLS_MASTER_KEY_DERIVE"},
    {0x3D2, "CKM_WTLS_MASTER_KEY_DERIVE_DH_ECC"},
    {0x3D3, "CKM_WTLS_PRF"},
    {0x3D4, "CKM_WTLS_SERVER_KEY_AND_MAC_DERIVE"},
    {0x3D5, "CKM_WTLS_CLIENT_KEY_AND_MAC_DERIVE"},
    {0x400, "CKM_KEY_WRAP_LYNKS"},
    {0x401, "CKM_KEY_WRAP_SET_OAEP"},
    {0x500, "CKM_CMS_SIG"},
    {0x510, "CKM_KIP_DERIVE"},
    {0x511, "CKM_KIP_WRAP"},
    {0x512, "CKM_KIP_MAC"},
    {0x550, "CKM_CAMELLIA_KEY_GEN"},
    {0x551, "CKM_CAMELLIA_ECB"},
    {0x552, "CKM_CAMELLIA_CBC"},
    {0x553, "CKM_CAMELLIA_MAC"},
    {0x554, "CKM_CAMELLIA_MAC_GENERAL"},
    {0x555, "CKM_CAMELLIA_CBC_PAD"},
    {0x556, "CKM_CAMELLIA_ECB_ENCRYPT_DATA"},
    {0x557, "CKM_CAMELLIA_CBC_ENCRYPT_DATA"},
    {0x558, "CKM_CAMELLIA_CTR"},
    {0x560, "CKM_ARIA_KEY_GEN"},
    {0x561, "CKM_ARIA_ECB"},
    {0x562, "CKM_ARIA_CBC"},
    {0x563, "CKM_ARIA_MAC"},
    {0x564, "CKM_ARIA_MAC_GENERAL"},
    {0x565, "CKM_ARIA_CBC_PAD"},
    {0x566, "CKM_ARIA_ECB_ENCRYPT_DATA"},
    {0x567, "CKM_ARIA_CBC_ENCRYPT_DATA"},
    {0x1000, "CKM_SKIPJACK_KEY_GEN"},
    {0x1001, "CKM_SKIPJACK_ECB64"},
    {0x1002, "CKM_SKIPJACK_CBC64"},
    {0x1003, "CKM_SKIPJACK_OFB64"},
    {0x1004, "CKM_SKIPJACK_CFB64"},
    {0x1005, "CKM_SKIPJACK_CFB32"},
    {0x1006, "CKM_SKIPJACK_CFB16"},
    {0x1007, "CKM_SKIPJACK_CFB8"},
    {0x1008, "CKM_SKIPJACK_WRAP"},
    {0x1009, "CKM_SKIPJACK_PRIVATE_WRAP"},
    {0x100A, "CKM_SKIPJACK_RELAYX"},
    {0x1010, "CKM_KEA_KEY_PAIR_GEN"},
    {0x1011, "CKM_KEA_KEY_DERIVE"},
    {0x1020, "CKM_FORTEZZA_TIMESTAMP"},
    {0x1030, "CKM_BATON_KEY_GEN"},
    {0x1031, "CKM_BATON_ECB128"},
    {0x1032, "CKM_BATON_ECB96"},
    {0x1033, "CKM_BATON_CBC128"},
    {0x1034, "CKM_BATON_COUNTER"},
    {0x1035, "CKM_BATON_SHUFFLE"},
    {0x1036, "CKM_BATON_WRAP"},
    {0x1040, "CKM_ECDSA_KEY_PAIR_GEN or CKM_EC_KEY_PAIR_GEN"},
    {0x1041, "CKM_ECDSA"},
    {0x1042, "CKM_ECDSA_SHA1"},
    {0x1050, "CKM_ECDH1_DERIVE"},
    {0x1051, "CKM_ECDH1_COFACTOR_DERIVE"},
    {0x1052, "CKM_ECMQV_DERIVE"},
    {0x1060, "CKM_JUNIPER_KEY_GEN"},
    {0x1061, "CKM_JUNIPER_ECB128"},
    {0x1062, "CKM_JUNIPER_CBC128"},
    {0x1063, "CKM_JUNIPER_COUNTER"},
    {0x1064, "CKM_JUNIPER_SHUFFLE"},
    {0x1065, "CKM_JUNIPER_WRAP"},
    {0x1070, "CKM_FASTHASH"},
    {0x1080, "CKM_AES_KEY_GEN"},
    {0x1081, "CKM_AES_ECB"},
    {0x1082, "CKM_AES_CBC"},
    {0x1083, "CKM_AES_MAC"},
    {0x1084, "CKM_AES_MAC_GENERAL"},
    {0x1085, "CKM_AES_CBC_PAD"},
    {0x1086, "CKM_AES_CTR"},
    {0x1090, "CKM_BLOWFISH_KEY_GEN"},
    {0x1091, "CKM_BLOWFISH_CBC"},
    {0x1092, "CKM_TWOFISH_KEY_GEN"},
    {0x1093, "CKM_TWOFISH_CBC"},
    {0x1100, "CKM_DES_ECB_ENCRYPT_DATA"},
    {0x1101, "CKM_DES_CBC_ENCRYPT_DATA"},
    {0x1102, "CKM_DES3_ECB_ENCRYPT_DATA"},
    {0x1103, "CKM_DES3_CBC_ENCRYPT_DATA"},
    {0x1104, "CKM_AES_ECB_ENCRYPT_DATA"},
    {0x1105, "CKM_AES_CBC_ENCRYPT_DATA"},
    {0x2000, "CKM_DSA_PARAMETER_GEN"},
    {0x2001, "CKM_DH_PKCS_PARAMETER_GEN"},
    {0x2002, "CKM_X9_42_DH_PARAMETER_GEN"},
};

const Name kAttributes[] = {
    {0x0, "CKA_CLASS"},
    {0x1, "CKA_TOKEN"},
    {0x2, "CKA_PRIVATE"},
    {0x3, "CKA_LABEL"},
    {0x10, "CKA_APPLICATION"},
    {0x11, "CKA_VALUE"},
    {0x12, "CKA_OBJECT_ID"},
    {0x80, "CKA_CERTIFICATE_TYPE"},
    {0x81, "CKA_ISSUER"},
    {0x82, "CKA_SERIAL_NUMBER"},
    {0x83, "CKA_AC_ISSUER"},
    {0x84, "CKA_OWNER"},
    {0x85, "CKA_ATTR_TYPES"},
    {0x86, "CKA_TRUSTED"},
    {0x87, "CKA_CERTIFICATE_CATEGORY"},
    {0x88, "CKA_JAVA_MIDP_SECURITY_DOMAIN"},
    {0x89, "CKA_URL"},
    {0x8A, "CKA_HASH_OF_SUBJECT_PUBLIC_KEY"},
    {0x8B, "CKA_HASH_OF_ISSUER_PUBLIC_KEY"},
    {0x90, "CKA_CHECK_VALUE"},
    {0x100, "CKA_KEY_TYPE"},
    {0x101, "CKA_SUBJECT"},
    {0x102, "CKA_ID"},
    {0x103, "CKA_SENSITIVE"},
    {0x104, "CKA_ENCRYPT"},
    {0x105, "CKA_DECRYPT"},
    {0x106, "CKA_WRAP"},
    {0x107, "CKA_UNWRAP"},
    {0x108, "CKA_SIGN"},
    {0x109, "CKA_SIGN_RECOVER"},
    {0x10A, "CKA_VERIFY"},
    {0x10B, "CKA_VERIFY_RECOVER"},
    {0x10C, "CKA_DERIVE"},
    {0x110, "CKA_START_DATE"},
    {0x111, "CKA_END_DATE"},
    {0x120, "CKA_MODULUS"},
    {0x121, "CKA_MODULUS_BITS"},
    {0x122, "CKA_PUBLIC_EXPONENT"},
    {0x123, "CKA_PRIVATE_EXPONENT"},
    {0x124, "CKA_PRIME_1"},
    {0x125, "CKA_PRIME_2"},
    {0x126, "CKA_EXPONENT_1"},
    {0x127, "CKA_EXPONENT_2"},
    {0x128, "CKA_COEFFICIENT"},
    {0x130, "CKA_PRIME"},
    {0x131, "CKA_SUBPRIME"},
    {0x132, "CKA_BASE"},
    {0x133, "CKA_PRIME_BITS"},
    {0x134, "CKA_SUBPRIME_BITS or CKA_SUB_PRIME_BITS"},
    {0x160, "CKA_VALUE_BITS"},
    {0x161, "CKA_VALUE_LEN"},
    {0x162, "CKA_EXTRACTABLE"},
    {0x163, "CKA_LOCAL"},
    {0x164, "CKA_NEVER_EXTRACTABLE"},
    {0x165, "CKA_ALWAYS_SENSITIVE"},
    {0x166, "CKA_KEY_GEN_MECHANISM"},
    {0x170, "CKA_MODIFIABLE"},
    {0x180, "CKA_EC_PARAMS or CKA_ECDSA_PARAMS"},
    {0x181, "CKA_EC_POINT"},
    {0x200, "CKA_SECONDARY_AUTH"},
    {0x201, "CKA_AUTH_PIN_FLAGS"},
    {0x202, "CKA_ALWAYS_AUTHENTICATE"},
    {0x210, "CKA_WRAP_WITH_TRUSTED"},
    {0x220, "CKA_OTP_FORMAT"},
    {0x221, "CKA_OTP_LENGTH"},
    {0x222, "CKA_OTP_TIME_INTERVAL"},
    {0x223, "CKA_OTP_USER_FRIENDLY_MODE"},
    {0x224, "CKA_OTP_CHALLENGE_REQUIREMENT"},
    {0x225, "CKA_OTP_TIME_REQUIREMENT"},
    {0x226, "CKA_OTP_COUNTER_REQUIREMENT"},
    {0x227, "CKA_OTP_PIN_REQUIREMENT"},
    {0x22A, "CKA_OTP_USER_IDENTIFIER"},
    {0x22B, "CKA_OTP_SERVICE_IDENTIFIER"},
    {0x22C, "CKA_OTP_SERVICE_LOGO"},
    {0x22D, "CKA_OTP_SERVICE_LOGO_TYPE"},
    {0x22E, "CKA_OTP_COUNTER"},
    {0x22F, "CKA_OTP_TIME"},
    {0x300, "CKA_HW_FEATURE_TYPE"},
    {0x301, "CKA_RESET_ON_INIT"},
    {0x302, "CKA_HAS_RESET"},
    {0x400, "CKA_PIXEL_X"},
    {0x401, "CKA_PIXEL_Y"},
    {0x402, "CKA_RESOLUTION"},
    {0x403, "CKA_CHAR_ROWS"},
    {0x404, "CKA_CHAR_COLUMNS"},
    {0x405, "CKA_COLOR"},
    {0x406, "CKA_BITS_PER_PIXEL"},
    {0x480, "CKA_CHAR_SETS"},
    {0x481, "CKA_ENCODING_METHODS"},
    {0x482, "CKA_MIME_TYPES"},
    {0x500, "CKA_MECHANISM_TYPE"},
    {0x501, "CKA_REQUIRED_CMS_ATTRIBUTES"},
    {0x502, "CKA_DEFAULT_CMS_ATTRIBUTES"},
    {0x503, "CKA_SUPPORTED_CMS_ATTRIBUTES"},
    {0x40000211, "CKA_WRAP_TEMPLATE"},
    {0x40000212, "CKA_UNWRAP_TEMPLATE"},
    {0x40000600, "CKA_ALLOWED_MECHANISMS"},
};

template <std::size_t N>
const char* lookUp(const Name (&table)[N], CK_ULONG value, CK_ULONG vendorDefined, const char* vendorName)
{
    if (value == vendorDefined)
        return vendorName;
    const auto found =
        std::find_if(std::begin(table), std::end(table), [value](const Name& n) { return n.value == value; });
    return found == std::end(table) ? "Unknown" : found->name;
}

const CK_ULONG kArrayAttribute = CKF_ARRAY_ATTRIBUTE;

bool isArrayTemplate(const CK_ATTRIBUTE& attribute)
{
    return (attribute.type & kArrayAttribute) != 0 && attribute.ulValueLen % sizeof(CK_ATTRIBUTE) == 0;
}

// Key material that the log never shows, whatever the object.
bool isPrivateKeyComponent(CK_ATTRIBUTE_TYPE type)
{
    switch (type) {
    case CKA_PRIVATE_EXPONENT:
    case CKA_PRIME_1:
    case CKA_PRIME_2:
    case CKA_EXPONENT_1:
    case CKA_EXPONENT_2:
    case CKA_COEFFICIENT:
        return true;
    default:
        return false;
    }
}

}

Pkcs11Logger::Pkcs11Logger(CK_FUNCTION_LIST_PTR functionList) : _functionList(functionList) { }

Pkcs11Logger::~Pkcs11Logger() = default;

const char* Pkcs11Logger::ckrName(CK_ULONG value)
{
    return lookUp(kReturnValues, value, CKR_VENDOR_DEFINED, "CKR_VENDOR_DEFINED");
}

const char* Pkcs11Logger::ckmName(CK_ULONG value)
{
    return lookUp(kMechanisms, value, CKM_VENDOR_DEFINED, "CKM_VENDOR_DEFINED");
}

const char* Pkcs11Logger::ckuName(CK_ULONG value)
{
    switch (value) {
    case 0:
        return "CKU_SO";
    case 1:
        return "CKU_USER";
    case 2:
        return "CKU_CONTEXT_SPECIFIC";
    default:
        return "Unknown";
    }
}

const char* Pkcs11Logger::cksName(CK_ULONG value)
{
    switch (value) {
    case 0:
        return "CKS_RO_PUBLIC_SESSION";
    case 1:
        return "CKS_RO_USER_FUNCTIONS";
    case 2:
        return "CKS_RW_PUBLIC_SESSION";
    case 3:
        return "CKS_RW_USER_FUNCTIONS";
    case 4:
        return "CKS_RW_SO_FUNCTIONS";
    default:
        return "Unknown";
    }
}

const char* Pkcs11Logger::ckaName(CK_ULONG value)
{
    return lookUp(kAttributes, value, CKA_VENDOR_DEFINED, "CKA_VENDOR_DEFINED");
}

std::unique_ptr<char[]> Pkcs11Logger::toHexString(const unsigned char* bytes, CK_ULONG length)
{
    static const char digits[] = "0123456789ABCDEF";
    if (static_cast<std::size_t>(length) > (std::numeric_limits<std::size_t>::max() - 1) / 2)
        return nullptr;
    std::unique_ptr<char[]> text(new (std::nothrow) char[2 * static_cast<std::size_t>(length) + 1]);
    if (!text)
        return nullptr;
    for (CK_ULONG i = 0; i < length; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    text[2 * static_cast<std::size_t>(length)] = '\0';
    return text;
}

void Pkcs11Logger::pkcs11_logger_log(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    if (length < 0) {
        va_end(again);
        qWarning("Unable to process va_message");
        return;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<std::size_t>(length) + 1]);
    const int written = buffer ? std::vsnprintf(buffer.get(), static_cast<std::size_t>(length) + 1, format, again) : -1;
    va_end(again);
    if (written != length) {
        qWarning("Unable to process va_message");
        return;
    }
    qInfo().noquote() << QStringLiteral("PKCS#11 -  ") + QString::fromUtf8(buffer.get(), length);
}

void Pkcs11Logger::logAttributeTemplate(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    logTemplate(pTemplate, ulCount, nullptr);
}

std::vector<Pkcs11Logger::Allocation> Pkcs11Logger::allocations(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    std::vector<Allocation> result;
    if (!pTemplate)
        return result;
    result.reserve(ulCount);
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        const CK_ATTRIBUTE& attribute = pTemplate[i];
        Allocation allocation{attribute.ulValueLen, {}};
        if (attribute.pValue && attribute.ulValueLen != CK_UNAVAILABLE_INFORMATION && isArrayTemplate(attribute))
            allocation.nested = allocations(static_cast<CK_ATTRIBUTE_PTR>(attribute.pValue),
                                            attribute.ulValueLen / sizeof(CK_ATTRIBUTE));
        result.push_back(std::move(allocation));
    }
    return result;
}

// CKA_VALUE is secret for private and secret keys; an object whose class the template does not show
// might be one.
bool Pkcs11Logger::secretValue(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_ULONG index) const
{
    const CK_ATTRIBUTE_TYPE type = pTemplate[index].type;
    if (isPrivateKeyComponent(type))
        return true;
    if (type != CKA_VALUE)
        return false;
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        const CK_ATTRIBUTE& attribute = pTemplate[i];
        if (attribute.type == CKA_CLASS && attribute.pValue && attribute.ulValueLen == sizeof(CK_OBJECT_CLASS)) {
            const CK_OBJECT_CLASS objectClass = *static_cast<const CK_OBJECT_CLASS*>(attribute.pValue);
            return objectClass == CKO_PRIVATE_KEY || objectClass == CKO_SECRET_KEY;
        }
    }
    return true;
}

void Pkcs11Logger::logTemplate(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, const std::vector<Allocation>* allocated)
{
    pkcs11_logger_log("  *** Begin attribute template ***");
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        const CK_ATTRIBUTE& attribute = pTemplate[i];
        pkcs11_logger_log("  Attribute %d", static_cast<int>(i));
        pkcs11_logger_log("   Attribute: %lu (%s)", attribute.type, ckaName(attribute.type));
        pkcs11_logger_log("   pValue: %p", attribute.pValue);
        pkcs11_logger_log("   ulValueLen: %lu", attribute.ulValueLen);
        if (!attribute.pValue)
            continue;
        CK_ULONG shown = attribute.ulValueLen;
        const Allocation* allocation = allocated ? &(*allocated)[i] : nullptr;
        if (allocation) {
            if (attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION)
                continue;
            shown = std::min(shown, allocation->length);
        }
        if (secretValue(pTemplate, ulCount, i)) {
            pkcs11_logger_log("   *pValue: redacted");
        } else if ((attribute.type & kArrayAttribute) == 0 || shown % sizeof(CK_ATTRIBUTE) != 0) {
            logBytes("   *pValue", static_cast<const unsigned char*>(attribute.pValue), shown);
        } else if (shown >= sizeof(CK_ATTRIBUTE)) {
            const CK_ULONG count = shown / sizeof(CK_ATTRIBUTE);
            if (allocation && allocation->nested.size() < count)
                continue;
            logTemplate(static_cast<CK_ATTRIBUTE_PTR>(attribute.pValue), count,
                        allocation ? &allocation->nested : nullptr);
        }
    }
    pkcs11_logger_log("  *** End attribute template ***");
}

void Pkcs11Logger::logTemplateLines(const char* pointerLabel, CK_ATTRIBUTE_PTR pTemplate, const char* countLabel,
                                    CK_ULONG ulCount)
{
    pkcs11_logger_log("%s: %p", pointerLabel, static_cast<void*>(pTemplate));
    pkcs11_logger_log("%s: %lu", countLabel, ulCount);
    if (pTemplate && ulCount != 0)
        logAttributeTemplate(pTemplate, ulCount);
}

void Pkcs11Logger::logBytes(const char* label, const unsigned char* bytes, CK_ULONG length)
{
    if (!bytes)
        return;
    const std::unique_ptr<char[]> hex = toHexString(bytes, length);
    if (hex)
        pkcs11_logger_log("%s: HEX(%s)", label, hex.get());
    else
        pkcs11_logger_log("%s: *** cannot be displayed ***", label);
}

void Pkcs11Logger::logFlag(const char* label, CK_FLAGS flags, CK_FLAGS bit)
{
    pkcs11_logger_log("%s: %s", label, (flags & bit) ? "TRUE" : "FALSE");
}

void Pkcs11Logger::logMechanism(CK_MECHANISM_PTR pMechanism, const char* parameterLabel)
{
    pkcs11_logger_log(" pMechanism: %p", static_cast<void*>(pMechanism));
    if (!pMechanism)
        return;
    pkcs11_logger_log("  mechanism: %lu (%s)", pMechanism->mechanism, ckmName(pMechanism->mechanism));
    pkcs11_logger_log("  pParameter: %p", pMechanism->pParameter);
    logBytes(parameterLabel, static_cast<const unsigned char*>(pMechanism->pParameter), pMechanism->ulParameterLen);
    pkcs11_logger_log("  ulParameterLen: %lu", pMechanism->ulParameterLen);
}

void Pkcs11Logger::logValue(const char* label, const CK_ULONG* value)
{
    pkcs11_logger_log("%s: %p", label, static_cast<const void*>(value));
    if (value)
        pkcs11_logger_log(" *%s: %lu", label + 1, *value);
}

void Pkcs11Logger::logVersion(const char* title, const CK_VERSION& version)
{
    pkcs11_logger_log("%s", title);
    pkcs11_logger_log("   major: %d", static_cast<int>(version.major));
    pkcs11_logger_log("   minor: %d", static_cast<int>(version.minor));
}

template <typename Input, typename Call, typename Output>
CK_RV Pkcs11Logger::traced(const char* name, Input input, Call call, Output output, bool attributeAnswersHaveOutput)
{
    if (!_functionList)
        return CKR_GENERAL_ERROR;
    try {
        if (Logger::isEnabled()) {
            pkcs11_logger_log("Going to call %s", name);
            pkcs11_logger_log("Input");
            input();
        }
    } catch (...) {
    }
    const CK_RV rv = call(*_functionList);
    try {
        if (Logger::isEnabled()) {
            const bool succeeded = rv == CKR_OK
                                   || (attributeAnswersHaveOutput
                                       && (rv == CKR_ATTRIBUTE_SENSITIVE || rv == CKR_ATTRIBUTE_TYPE_INVALID
                                           || rv == CKR_BUFFER_TOO_SMALL));
            if constexpr (!std::is_same_v<Output, std::nullptr_t>) {
                if (succeeded) {
                    pkcs11_logger_log("Output");
                    output();
                }
            }
            pkcs11_logger_log("%s returned %lu (%s)", name, rv, ckrName(rv));
        }
    } catch (...) {
    }
    return rv;
}

CK_RV Pkcs11Logger::C_Initialize(CK_VOID_PTR pInitArgs)
{
    return traced(
        "C_Initialize",
        [&] {
            pkcs11_logger_log(" pInitArgs: %p", pInitArgs);
            if (!pInitArgs)
                return;
            const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(pInitArgs);
            pkcs11_logger_log("  CreateMutex: %p", reinterpret_cast<void*>(args->CreateMutex));
            pkcs11_logger_log("  DestroyMutex: %p", reinterpret_cast<void*>(args->DestroyMutex));
            pkcs11_logger_log("  LockMutex: %p", reinterpret_cast<void*>(args->LockMutex));
            pkcs11_logger_log("  UnlockMutex: %p", reinterpret_cast<void*>(args->UnlockMutex));
            pkcs11_logger_log("  Flags: %lu", args->flags);
            logFlag("   CKF_LIBRARY_CANT_CREATE_OS_THREADS", args->flags, CKF_LIBRARY_CANT_CREATE_OS_THREADS);
            logFlag("   CKF_OS_LOCKING_OK", args->flags, CKF_OS_LOCKING_OK);
            pkcs11_logger_log("  pReserved: %p", args->pReserved);
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_Initialize(pInitArgs); }, nullptr);
}

CK_RV Pkcs11Logger::C_Finalize(CK_VOID_PTR pReserved)
{
    return traced(
        "C_Finalize", [&] { pkcs11_logger_log(" pReserved: %p", pReserved); },
        [&](CK_FUNCTION_LIST& f) { return f.C_Finalize(pReserved); }, nullptr);
}

CK_RV Pkcs11Logger::C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount)
{
    const CK_ULONG allocated = pulCount ? *pulCount : 0;
    return traced(
        "C_GetSlotList",
        [&] {
            pkcs11_logger_log(" tokenPresent: %d", static_cast<int>(tokenPresent));
            pkcs11_logger_log(" pSlotList: %p", static_cast<void*>(pSlotList));
            logValue(" pulCount", pulCount);
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_GetSlotList(tokenPresent, pSlotList, pulCount); },
        [&] {
            pkcs11_logger_log(" pSlotList: %p", static_cast<void*>(pSlotList));
            if (pSlotList && pulCount) {
                const CK_ULONG shown = std::min(*pulCount, allocated);
                for (CK_ULONG i = 0; i < shown; ++i)
                    pkcs11_logger_log(" pSlotList[%d]: %lu", static_cast<int>(i), pSlotList[i]);
            }
            logValue(" pulCount", pulCount);
        });
}

CK_RV Pkcs11Logger::C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo)
{
    return traced(
        "C_GetSlotInfo",
        [&] {
            pkcs11_logger_log(" slotID: %lu", slotID);
            pkcs11_logger_log(" pInfo: %p", static_cast<void*>(pInfo));
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_GetSlotInfo(slotID, pInfo); },
        [&] {
            pkcs11_logger_log(" pInfo: %p", static_cast<void*>(pInfo));
            if (!pInfo)
                return;
            pkcs11_logger_log("  slotDescription: %.64s", reinterpret_cast<const char*>(pInfo->slotDescription));
            pkcs11_logger_log("  manufacturerID: %.32s", reinterpret_cast<const char*>(pInfo->manufacturerID));
            pkcs11_logger_log("  flags: %lu", pInfo->flags);
            logFlag("   CKF_TOKEN_PRESENT", pInfo->flags, CKF_TOKEN_PRESENT);
            logFlag("   CKF_REMOVABLE_DEVICE", pInfo->flags, CKF_REMOVABLE_DEVICE);
            logFlag("   CKF_HW_SLOT", pInfo->flags, CKF_HW_SLOT);
            logVersion("  hardwareVersion:", pInfo->hardwareVersion);
            logVersion("  firmwareVersion:", pInfo->firmwareVersion);
        });
}

CK_RV Pkcs11Logger::C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo)
{
    static const Name tokenFlags[] = {
        {CKF_RNG, "   CKF_RNG"},
        {CKF_WRITE_PROTECTED, "   CKF_WRITE_PROTECTED"},
        {CKF_LOGIN_REQUIRED, "   CKF_LOGIN_REQUIRED"},
        {CKF_USER_PIN_INITIALIZED, "   CKF_USER_PIN_INITIALIZED"},
        {CKF_RESTORE_KEY_NOT_NEEDED, "   CKF_RESTORE_KEY_NOT_NEEDED"},
        {CKF_CLOCK_ON_TOKEN, "   CKF_CLOCK_ON_TOKEN"},
        {CKF_PROTECTED_AUTHENTICATION_PATH, "   CKF_PROTECTED_AUTHENTICATION_PATH"},
        {CKF_DUAL_CRYPTO_OPERATIONS, "   CKF_DUAL_CRYPTO_OPERATIONS"},
        {CKF_TOKEN_INITIALIZED, "   CKF_TOKEN_INITIALIZED"},
        {CKF_SECONDARY_AUTHENTICATION, "   CKF_SECONDARY_AUTHENTICATION"},
        {CKF_USER_PIN_COUNT_LOW, "   CKF_USER_PIN_COUNT_LOW"},
        {CKF_USER_PIN_FINAL_TRY, "   CKF_USER_PIN_FINAL_TRY"},
        {CKF_USER_PIN_LOCKED, "   CKF_USER_PIN_LOCKED"},
        {CKF_USER_PIN_TO_BE_CHANGED, "   CKF_USER_PIN_TO_BE_CHANGED"},
        {CKF_SO_PIN_COUNT_LOW, "   CKF_SO_PIN_COUNT_LOW"},
        {CKF_SO_PIN_FINAL_TRY, "   CKF_SO_PIN_FINAL_TRY"},
        {CKF_SO_PIN_LOCKED, "   CKF_SO_PIN_LOCKED"},
        {CKF_SO_PIN_TO_BE_CHANGED, "   CKF_SO_PIN_TO_BE_CHANGED"},
    };
    return traced(
        "C_GetTokenInfo",
        [&] {
            pkcs11_logger_log(" slotID: %lu", slotID);
            pkcs11_logger_log(" pInfo: %p", static_cast<void*>(pInfo));
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_GetTokenInfo(slotID, pInfo); },
        [&] {
            pkcs11_logger_log(" pInfo: %p", static_cast<void*>(pInfo));
            if (!pInfo)
                return;
            pkcs11_logger_log("  label: %.32s", reinterpret_cast<const char*>(pInfo->label));
            pkcs11_logger_log("  manufacturerID: %.32s", reinterpret_cast<const char*>(pInfo->manufacturerID));
            pkcs11_logger_log("  model: %.16s", reinterpret_cast<const char*>(pInfo->model));
            pkcs11_logger_log("  serialNumber: %.16s", reinterpret_cast<const char*>(pInfo->serialNumber));
            pkcs11_logger_log("  flags: %lu", pInfo->flags);
            for (const Name& flag : tokenFlags)
                logFlag(flag.name, pInfo->flags, flag.value);
            pkcs11_logger_log("  ulMaxSessionCount: %lu", pInfo->ulMaxSessionCount);
            pkcs11_logger_log("  ulSessionCount: %lu", pInfo->ulSessionCount);
            pkcs11_logger_log("  ulMaxRwSessionCount: %lu", pInfo->ulMaxRwSessionCount);
            pkcs11_logger_log("  ulRwSessionCount: %lu", pInfo->ulRwSessionCount);
            pkcs11_logger_log("  ulMaxPinLen: %lu", pInfo->ulMaxPinLen);
            pkcs11_logger_log("  ulMinPinLen: %lu", pInfo->ulMinPinLen);
            pkcs11_logger_log("  ulTotalPublicMemory: %lu", pInfo->ulTotalPublicMemory);
            pkcs11_logger_log("  ulFreePublicMemory: %lu", pInfo->ulFreePublicMemory);
            pkcs11_logger_log("  ulTotalPrivateMemory: %lu", pInfo->ulTotalPrivateMemory);
            pkcs11_logger_log("  ulFreePrivateMemory: %lu", pInfo->ulFreePrivateMemory);
            logVersion("  hardwareVersion:", pInfo->hardwareVersion);
            logVersion("  firmwareVersion:", pInfo->firmwareVersion);
            pkcs11_logger_log("  utcTime: %.16s", reinterpret_cast<const char*>(pInfo->utcTime));
        });
}

CK_RV Pkcs11Logger::C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                                  CK_SESSION_HANDLE_PTR phSession)
{
    return traced(
        "C_OpenSession",
        [&] {
            pkcs11_logger_log(" slotID: %lu", slotID);
            pkcs11_logger_log(" flags: %lu", flags);
            logFlag("  CKF_RW_SESSION", flags, CKF_RW_SESSION);
            logFlag("  CKF_SERIAL_SESSION", flags, CKF_SERIAL_SESSION);
            pkcs11_logger_log(" pApplication: %p", pApplication);
            pkcs11_logger_log(" Notify: %p", reinterpret_cast<void*>(Notify));
            logValue(" phSession", phSession);
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_OpenSession(slotID, flags, pApplication, Notify, phSession); },
        [&] { logValue(" phSession", phSession); });
}

CK_RV Pkcs11Logger::C_CloseSession(CK_SESSION_HANDLE hSession)
{
    return traced(
        "C_CloseSession", [&] { pkcs11_logger_log(" hSession: %lu", hSession); },
        [&](CK_FUNCTION_LIST& f) { return f.C_CloseSession(hSession); }, nullptr);
}

CK_RV Pkcs11Logger::C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo)
{
    return traced(
        "C_GetSessionInfo",
        [&] {
            pkcs11_logger_log(" hSession: %lu", hSession);
            pkcs11_logger_log(" pInfo: %p", static_cast<void*>(pInfo));
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_GetSessionInfo(hSession, pInfo); },
        [&] {
            pkcs11_logger_log(" pInfo: %p", static_cast<void*>(pInfo));
            if (!pInfo)
                return;
            pkcs11_logger_log("  slotID: %lu", pInfo->slotID);
            pkcs11_logger_log("  state: %lu (%s)", pInfo->state, cksName(pInfo->state));
            pkcs11_logger_log("  flags: %lu", pInfo->flags);
            logFlag("   CKF_RW_SESSION", pInfo->flags, CKF_RW_SESSION);
            logFlag("   CKF_SERIAL_SESSION", pInfo->flags, CKF_SERIAL_SESSION);
            pkcs11_logger_log("  ulDeviceError: %lu", pInfo->ulDeviceError);
        });
}

CK_RV Pkcs11Logger::C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen)
{
    return traced(
        "C_Login",
        [&] {
            pkcs11_logger_log(" hSession: %lu", hSession);
            pkcs11_logger_log(" userType: %lu (%s)", userType, ckuName(userType));
            pkcs11_logger_log(" pPin: %p", static_cast<void*>(pPin));
            pkcs11_logger_log(" ulPinLen: %lu", ulPinLen);
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_Login(hSession, userType, pPin, ulPinLen); }, nullptr);
}

CK_RV Pkcs11Logger::C_Logout(CK_SESSION_HANDLE hSession)
{
    return traced(
        "C_Logout", [&] { pkcs11_logger_log(" hSession: %lu", hSession); },
        [&](CK_FUNCTION_LIST& f) { return f.C_Logout(hSession); }, nullptr);
}

CK_RV Pkcs11Logger::C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                   CK_OBJECT_HANDLE_PTR phObject)
{
    return traced(
        "C_CreateObject",
        [&] {
            pkcs11_logger_log(" hSession: %lu", hSession);
            logTemplateLines(" pTemplate", pTemplate, " ulCount", ulCount);
            logValue(" phObject", phObject);
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_CreateObject(hSession, pTemplate, ulCount, phObject); },
        [&] { logValue(" phObject", phObject); });
}

CK_RV Pkcs11Logger::C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                        CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    std::vector<Allocation> allocated;
    try {
        if (Logger::isEnabled())
            allocated = allocations(pTemplate, ulCount);
    } catch (...) {
    }
    return traced(
        "C_GetAttributeValue",
        [&] {
            pkcs11_logger_log(" hSession: %lu", hSession);
            pkcs11_logger_log(" hObject: %lu", hObject);
            logTemplateLines(" pTemplate", pTemplate, " ulCount", ulCount);
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_GetAttributeValue(hSession, hObject, pTemplate, ulCount); },
        [&] {
            pkcs11_logger_log(" pTemplate: %p", static_cast<void*>(pTemplate));
            pkcs11_logger_log(" ulCount: %lu", ulCount);
            if (pTemplate && ulCount != 0 && allocated.size() == ulCount)
                logTemplate(pTemplate, ulCount, &allocated);
        },
        true);
}

CK_RV Pkcs11Logger::C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    return traced(
        "C_FindObjectsInit",
        [&] {
            pkcs11_logger_log(" hSession: %lu", hSession);
            logTemplateLines(" pTemplate", pTemplate, " ulCount", ulCount);
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_FindObjectsInit(hSession, pTemplate, ulCount); }, nullptr);
}

CK_RV Pkcs11Logger::C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                                  CK_ULONG_PTR pulObjectCount)
{
    const auto block = [&] {
        pkcs11_logger_log(" phObject: %p", static_cast<void*>(phObject));
        pkcs11_logger_log(" ulMaxObjectCount: %lu", ulMaxObjectCount);
        logValue(" pulObjectCount", pulObjectCount);
        if (phObject) {
            for (CK_ULONG i = 0; i < ulMaxObjectCount; ++i)
                pkcs11_logger_log("  *phObject[%d]: %lu", static_cast<int>(i), phObject[i]);
        }
    };
    return traced(
        "C_FindObjects",
        [&] {
            pkcs11_logger_log(" hSession: %lu", hSession);
            block();
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_FindObjects(hSession, phObject, ulMaxObjectCount, pulObjectCount); },
        block);
}

CK_RV Pkcs11Logger::C_FindObjectsFinal(CK_SESSION_HANDLE hSession)
{
    return traced(
        "C_FindObjectsFinal", [&] { pkcs11_logger_log(" hSession: %lu", hSession); },
        [&](CK_FUNCTION_LIST& f) { return f.C_FindObjectsFinal(hSession); }, nullptr);
}

CK_RV Pkcs11Logger::C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism)
{
    return traced(
        "C_DigestInit",
        [&] {
            pkcs11_logger_log(" hSession: %lu", hSession);
            logMechanism(pMechanism, " *pParameter");
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_DigestInit(hSession, pMechanism); }, nullptr);
}

CK_RV Pkcs11Logger::C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                             CK_ULONG_PTR pulDigestLen)
{
    return tracedDataCall(
        "C_Digest", {" pDigest", " pulDigestLen", " *pDigest"}, hSession, pData, ulDataLen, pDigest, pulDigestLen,
        [&](CK_FUNCTION_LIST& f) { return f.C_Digest(hSession, pData, ulDataLen, pDigest, pulDigestLen); });
}

CK_RV Pkcs11Logger::C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    return traced(
        "C_SignInit",
        [&] {
            pkcs11_logger_log(" hSession: %lu", hSession);
            logMechanism(pMechanism, " *pParameter");
            pkcs11_logger_log(" hKey: %lu", hKey);
        },
        [&](CK_FUNCTION_LIST& f) { return f.C_SignInit(hSession, pMechanism, hKey); }, nullptr);
}

CK_RV Pkcs11Logger::C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                           CK_ULONG_PTR pulSignatureLen)
{
    return tracedDataCall("C_Sign", {" pSignature", " pulSignatureLen", " *pSignature"}, hSession, pData, ulDataLen,
                          pSignature, pulSignatureLen, [&](CK_FUNCTION_LIST& f) {
                              return f.C_Sign(hSession, pData, ulDataLen, pSignature, pulSignatureLen);
                          });
}

template <typename Call>
CK_RV Pkcs11Logger::tracedDataCall(const char* name, const OutputNames& names, CK_SESSION_HANDLE hSession,
                                   CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen,
                                   Call call)
{
    const CK_ULONG allocated = pulOutLen ? *pulOutLen : 0;
    return traced(
        name,
        [&] {
            pkcs11_logger_log(" hSession: %lu", hSession);
            pkcs11_logger_log(" pData: %p", static_cast<void*>(pData));
            logBytes(" *pData", pData, ulDataLen);
            pkcs11_logger_log(" ulDataLen: %lu", ulDataLen);
            pkcs11_logger_log("%s: %p", names.buffer, static_cast<void*>(pOut));
            logValue(names.length, pulOutLen);
        },
        call,
        [&] {
            pkcs11_logger_log("%s: %p", names.buffer, static_cast<void*>(pOut));
            pkcs11_logger_log("%s: %p", names.length, static_cast<void*>(pulOutLen));
            if (!pulOutLen)
                return;
            logBytes(names.dump, pOut, std::min(*pulOutLen, allocated));
            pkcs11_logger_log(" *%s: %lu", names.length + 1, *pulOutLen);
        });
}

CK_RV Pkcs11Logger::C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                      CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                                      CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                                      CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey)
{
    const auto handles = [&] {
        logValue(" phPublicKey", phPublicKey);
        logValue(" phPrivateKey", phPrivateKey);
    };
    return traced(
        "C_GenerateKeyPair",
        [&] {
            pkcs11_logger_log(" hSession: %lu", hSession);
            logMechanism(pMechanism, "  *pParameter");
            logTemplateLines(" pPublicKeyTemplate", pPublicKeyTemplate, " ulPublicKeyAttributeCount",
                             ulPublicKeyAttributeCount);
            logTemplateLines(" pPrivateKeyTemplate", pPrivateKeyTemplate, " ulPrivateKeyAttributeCount",
                             ulPrivateKeyAttributeCount);
            handles();
        },
        [&](CK_FUNCTION_LIST& f) {
            return f.C_GenerateKeyPair(hSession, pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount,
                                       pPrivateKeyTemplate, ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey);
        },
        handles);
}
