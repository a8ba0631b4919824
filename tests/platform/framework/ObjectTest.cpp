// Run-time class records: names, sizes, schema, creation and the relation between classes.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/framework/Framework.h"

namespace {

// Declares a two-level hierarchy under CObject and checks the run-time class records that the
// DYNAMIC macros attach to it. The first test reads one record's fields and follows its base links
// up to the root. The second asks the kind-of questions those links answer, on objects and then
// directly on the records of framework classes.
class CShape : public CObject {
    DECLARE_DYNAMIC(CShape)
};
IMPLEMENT_DYNAMIC(CShape, CObject)

class CCircle : public CShape {
    DECLARE_DYNAMIC(CCircle)
public:
    int radius = 0;
};
IMPLEMENT_DYNAMIC(CCircle, CShape)

TEST(RuntimeClass, RecordsDescribeTheClass) {
    const CRuntimeClass* rc = RUNTIME_CLASS(CCircle);
    EXPECT_STREQ(rc->m_lpszClassName, "CCircle");
    EXPECT_EQ(rc->m_nObjectSize, int(sizeof(CCircle)));
    EXPECT_EQ(rc->m_wSchema, 0xFFFFu);
    // The DYNAMIC macros supply no factory, so CreateObject on this record gives null instead of
    // an object.
    EXPECT_EQ(rc->m_pfnCreateObject, nullptr);
    EXPECT_EQ(rc->CreateObject(), nullptr);
    EXPECT_EQ(rc->m_pBaseClass, RUNTIME_CLASS(CShape));
    EXPECT_EQ(RUNTIME_CLASS(CShape)->m_pBaseClass, RUNTIME_CLASS(CObject));
    EXPECT_EQ(RUNTIME_CLASS(CObject)->m_pBaseClass, nullptr);
}

TEST(RuntimeClass, IsKindOfFollowsTheBaseChain) {
    CCircle circle;
    CShape shape;
    const CObject& asObject = circle;
    EXPECT_EQ(asObject.GetRuntimeClass(), RUNTIME_CLASS(CCircle))
        << "the dynamic class, through a base reference";
    EXPECT_TRUE(circle.IsKindOf(RUNTIME_CLASS(CCircle)));
    EXPECT_TRUE(circle.IsKindOf(RUNTIME_CLASS(CShape)));
    EXPECT_TRUE(circle.IsKindOf(RUNTIME_CLASS(CObject)));
    // The relation runs only from derived to base.
    EXPECT_FALSE(shape.IsKindOf(RUNTIME_CLASS(CCircle)));
    EXPECT_FALSE(circle.IsKindOf(RUNTIME_CLASS(CWnd)));
    // A null class is a permitted argument and matches nothing.
    EXPECT_FALSE(circle.IsKindOf(nullptr));

    // The framework's own classes form one chain.
    EXPECT_TRUE(RUNTIME_CLASS(CDialog)->IsDerivedFrom(RUNTIME_CLASS(CWnd)));
    EXPECT_TRUE(RUNTIME_CLASS(CWnd)->IsDerivedFrom(RUNTIME_CLASS(CCmdTarget)));
    EXPECT_TRUE(RUNTIME_CLASS(CWinApp)->IsDerivedFrom(RUNTIME_CLASS(CCmdTarget)));
    // Both derive from CCmdTarget, but on separate branches.
    EXPECT_FALSE(RUNTIME_CLASS(CWinApp)->IsDerivedFrom(RUNTIME_CLASS(CWnd)));
}

}  // namespace
