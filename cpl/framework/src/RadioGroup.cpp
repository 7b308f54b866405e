/*
 * Walks sibling windows through the query, backwards to find where a radio group starts and
 * forwards to gather its buttons. The result of the first walk can serve as the start of the
 * second.
 */
#include "kxdlg/RadioGroup.h"

void* FindRadioGroupLeader(const IKxSiblingQuery& query, void* clicked)
{
    void* leader = clicked;
    for (void* at = clicked; at && query.IsRadio(at); at = query.Previous(at)) {
        leader = at;
        if (query.StartsGroup(at)) {
            break;
        }
    }
    return leader;
}

std::vector<void*> CollectRadioGroup(const IKxSiblingQuery& query, void* first)
{
    std::vector<void*> group;
    for (void* at = first; at; at = query.Next(at)) {
        // The start is exempt because it usually has WS_GROUP itself and would end the walk at
        // once.
        if (at != first && query.StartsGroup(at)) {
            break;
        }
        if (query.IsRadio(at)) {
            group.push_back(at);
        }
    }
    return group;
}
