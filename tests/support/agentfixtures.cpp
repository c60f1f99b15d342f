/*
 * Builds the exact prompt texts that the template agents' tests compare against. Each function
 * puts the caller's value lines between a fixed head and a fixed structure and tone tail.
 */
#include "agentfixtures.h"

namespace agentfixtures {

// valueLines goes in as given, with no separator added. The head ends in a newline and the tail
// starts with a blank line, so an empty valueLines leaves the agent line followed directly by the
// blank line before Structure.
QString jobDescriptionPrompt(const QString &valueLines)
{
    return QStringLiteral("Create a compelling job description and posting based on the provided "
                          "information.\n\nAgent: Job Description Generator\n") +
           valueLines +
           QStringLiteral("\n\nStructure:\n"
                          "1. Craft an attention-grabbing job title and summary\n"
                          "2. Detail key responsibilities and duties\n"
                          "3. List required qualifications and skills\n"
                          "4. Describe the ideal candidate profile\n"
                          "5. Include information about the company and culture\n"
                          "6. Specify application instructions and deadline\n\n"
                          "Tone guidelines:\n"
                          "- Use clear and professional language\n"
                          "- Highlight the unique aspects of the role and company\n"
                          "- Maintain an inclusive and welcoming tone\n\n"
                          "End with a call-to-action encouraging qualified candidates to apply.");
}

// The count of 30 appears both in the head and in item 1 of the structure, so both must change
// together for the prompt to stay consistent with itself.
QString sloganPrompt(const QString &valueLines)
{
    return QStringLiteral("Generate 30 attention-grabbing taglines for the given brand or "
                          "product.\n\nCategory: Slogan Generator\n") +
           valueLines +
           QStringLiteral("\n\nStructure:\n"
                          "1. List 30 unique and catchy slogans\n"
                          "2. Ensure each slogan is concise (preferably under 10 words)\n"
                          "3. Incorporate brand values or unique selling points where possible\n"
                          "4. Vary the style and tone across the slogans\n"
                          "5. Include a mix of emotional and rational appeals\n\n"
                          "Tone guidelines:\n"
                          "- Be creative and memorable\n"
                          "- Use wordplay, alliteration, or rhyme where appropriate\n"
                          "- Ensure slogans are easy to understand and remember\n\n"
                          "Highlight the top 3 slogans that best represent the brand and explain "
                          "why.");
}

} // namespace agentfixtures
