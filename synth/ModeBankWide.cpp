// The quiet-block loop built for AVX2 and FMA: eight partials per vector. Only called when the
// processor has both.
#include "ModeBankKernel.h"

#if defined(__AVX2__)
int modeBankQuietAvx2(const QuietBlock& block, int first, int end)
{
    return modekernel::runPartials<modekernel::Avx2>(block, first, end);
}
#endif
