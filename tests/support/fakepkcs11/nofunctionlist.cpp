// A loadable library that is not a PKCS#11 module: it has no C_GetFunctionList.
extern "C" __attribute__((visibility("default"))) int penvora_not_a_module()
{
    return 0;
}
