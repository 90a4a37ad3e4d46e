#include "signature_table.h"

const SignatureTable signature_table = {
    3,
    {
        {"BAT.Sys.602", 0x099EF3FA},
        {"VBS.Links", 0x43DE7196},
        {"VBS.ILoveYou", 0xCCBC8E62},
    },
};

const SignatureEntry* find_signature(DWORD value) {
    for (DWORD row = 0; row < signature_table.count; row++)
        if (signature_table.rows[row].value == value)
            return &signature_table.rows[row];
    return nullptr;
}
