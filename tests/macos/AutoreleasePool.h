// An autorelease pool for the scope of a test step, as a host's run loop gives one.
#pragma once

#import <Foundation/NSAutoreleasePool.h>

namespace mactest {

class Pool {
public:
    Pool() : pool_([[NSAutoreleasePool alloc] init]) {}
    ~Pool() { [pool_ drain]; }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

private:
    NSAutoreleasePool* pool_;
};

}  // namespace mactest
