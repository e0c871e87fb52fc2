#include "simulatedtorva.h"

#include "torvaimage.h"

SimulatedTorva::SimulatedTorva(unsigned char slaveId, HostEnd hostEnd) : PtyModbusSlave(slaveId, hostEnd)
{
    loadImage();
}

void SimulatedTorva::loadImage()
{
    for (const RegisterBlock& block : torvaRegisterImage())
        setRegisters(block.start, block.words);
}
