#include "simulatedtorva.h"

#include "torvaimage.h"

SimulatedTorva::SimulatedTorva(unsigned char slaveId) : PtyModbusSlave(slaveId)
{
    loadImage();
}

void SimulatedTorva::loadImage()
{
    for (const RegisterBlock& block : torvaRegisterImage())
        setRegisters(block.start, block.words);
}
