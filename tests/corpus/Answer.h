// The interface that every plug-in of the corpus registers, and what its one
// call answers: the same for every way the plug-in is built.
#ifndef TESTS_CORPUS_ANSWER_H
#define TESTS_CORPUS_ANSWER_H

#include "IAppTypes.h"

namespace test {

#define CORPUS_SERVICE IAPP_TEXT("corpus_svc")

class IAnswer {
public:
    // 2 * question + 1, reached through whatever the build put in the way.
    virtual int32_t Answer(int32_t question) = 0;

protected:
    ~IAnswer() {}
};

inline int32_t ExpectedAnswer(int32_t question) { return 2 * question + 1; }

}  // namespace test

#endif  // TESTS_CORPUS_ANSWER_H
