// The quiet-block loop built for AVX2: eight partials per vector and a hardware gather from the table.
// Only called when the processor has AVX2.
#include "ModeBankKernel.h"

#if defined(__AVX2__)
int modeBankQuietAvx2(const QuietBlock& block, int first, int end)
{
    return modekernel::runPartials<modekernel::Avx2>(block, first, end);
}
#endif
