// Scam-technique rule set for the message check.
//
// Each rule is a weighted text pattern with the warning title the user sees.
// The scorer runs every rule once over the pasted text after it has folded
// every run of white space into one space, so a pattern never needs to cope
// with line breaks. Combinations add weight when techniques that scammers
// use together show up in one message.
//
// The patterns must stay linear in the length of the text: a pasted e-mail
// can be megabytes long and the page runs on one thread. So every gap is a
// bounded `.{0,N}`, every run of name characters is bounded, and nothing
// repeats without a bound in front of a literal the engine still has to
// find. Most patterns start with a literal word, which lets the engine skip
// quickly through text that cannot match.
//
// Titles are part of the contract: the recommended action is chosen by
// keywords found in the titles of a result, so they stay exactly as written.
//
// The rules are made and run by rule-engine.js, which loads first. An
// expression too long for one line is written as re("i")`…` over several,
// each line after the first beginning with the "|" of an alternation.
(function (root) {
  "use strict";

  const Engine = root.TovaliRuleEngine || (typeof require === "function" ? require("./rule-engine.js") : null);
  if (!Engine) throw new Error("rules.js needs rule-reader.js, rule-tables.js and rule-engine.js loaded first");
  const { rule, notAfter, combo, re } = Engine;

  const VERSION = "2026-12-13";

  // What a sender says it will never ask ("we will never ask you to move
  // money to a safe account"): an ask that follows these words is no ask.
  const NEVER_ASKED = /\b(?:never|ever|won'?t|will not) (?:[a-z]{1,12} (?:you )?and )?(?:ask|asks|request|requests|tell|tells) (?:you )?(?:to )?.{0,40}$|\bnever $/i;

  const RULES = [
    rule("bank-change", 30, "Bank details or payment destination changed",
      "Changed bank or payment details are the core of payment-redirection fraud. Confirm any change by calling a number you already had before paying.",
      /(new|updated|(?<!un)changed).{0,50}(bank|account|routing|iban|e-?transfer|wire|payment details|direct deposit|payroll)|bank details.{0,30}((?<!un)changed|updated|new)/i),
    rule("exec-impersonation", 24, "Executive/owner impersonation payment request",
      "Scammers pose as an owner or executive to get a payment pushed through. Check with that person directly, on a known number.",
      /\b(ceo|cfo|owner|president|director|boss)\b.{0,80}\b(wire|transfer|pay|gift cards?|urgent|confidential)\b/i),
    rule("payroll-diversion", 22, "Payroll/direct-deposit diversion request",
      "A request to change where salary is paid is a common way to steal a paycheque. Confirm it in person or by a known phone number before changing anything.",
      /\b(direct deposit|payroll|pay ?cheque|pay ?check|salary|wages)\b.{0,60}\b(change|changed|update|updated|switch|new (bank|account)|different (bank|account))\b|\b(change|update|switch)\b.{0,30}\b(my|the) (direct deposit|payroll|salary)\b/i),
    rule("vendor-impersonation", 20, "Vendor/supplier impersonation or false billing",
      "Fake supplier invoices and changed supplier details are common. Check the request against your records and call the supplier on a number you already have.",
      /\b(supplier|vendor|contractor)\b.{0,60}\b(invoice|bank|payment|overdue|updated)\b/i,
      /\b(urgent|changed|new|overdue|immediately)\b/i),
    rule("urgency", 20, "Urgency or pressure to act quickly",
      "Pressure to act now is meant to stop you from checking. A real request can wait for a phone call.",
      /\b(urgent|immediately|today only|within \d+ (hours?|minutes?|mins?)|expires? in \d+ (minutes?|mins?|hours?)|offer expires|final notice|overdue|act now|asap|before close of business)\b/i),
    rule("secrecy", 20, "Secrecy or do-not-verify language",
      "Being told not to call, tell anyone or verify is a strong scam sign. Verify anyway.",
      /(do not|don't|dont).{0,30}(call|tell|mention|verify|hang up)|keep (this|it) (quiet|secret|confidential)|stay on the (line|phone)/i),
    rule("channel-shift", 16, "Move to a private channel they control",
      "Moving the talk to a private chat app or personal address takes it away from records and colleagues. Keep talking on the channel you know.",
      re("i")`\b(move|switch|continue|talk|chat|message|text|contact|reach|add|dm|write to) (me |us )?(on|via|over
          |through) (whatsapp|telegram|signal|wechat|viber|kik|google chat|hangouts)\b
        |\b(whatsapp|telegram|signal|wechat)( me)? (at|on) \+?\d
        |\b(move|switch|take|continue) (the |this |our )?(chat|conversation|discussion|talk) (to|on|over to) (whatsapp
          |telegram|signal|wechat|viber|kik)\b
        |\bmy (personal|private) (email|e-mail|cell|number|phone|whatsapp)\b
        |\b(text|email|contact|reach) me (directly|privately|only) (at|on|via)\b`),
    rule("bypass-approval", 14, "Asks you to bypass normal approval",
      "Skipping the usual approval or checks is how fraudulent payments get through. Follow the normal process.",
      re("i")`\b(skip|bypass|override|circumvent|ignore|without|no need for|don'?t need
          |do not need)( going through)? (the )?(usual |normal |standard |regular )?(approval|approvals|sign-?off
          |authori[sz]ation|verification|procedure|purchase order|callback|call-?back|checks)\b
        |\bi('ll| will) (approve|sign off on) it (later|afterwards|after)\b`),
    rule("irreversible-payment", 22, "Gift cards, crypto, wire, or cash courier requested",
      "Gift cards, crypto, wires and cash couriers cannot be reversed, which is why scammers ask for them.",
      /\b(gift cards?|bitcoin|crypto|usdt|wire transfer|wire (the|money|\$)|western union|moneygram|cash courier|prepaid cards?)\b/i),
    rule("safe-account", 26, "Move money to a “safe account”",
      "No bank or agency asks you to move money to a safe account to protect it. Hang up and call your bank on the number on your card.",
      notAfter(NEVER_ASKED,
        /\bsafe (account|wallet)\b|\b(move|transfer|send|deposit|put)\b.{0,50}\b(secure|protected|holding|temporary|government) (account|wallet)\b.{0,60}\b(protect|safe|fraud|compromised|hackers?|criminals?)\b|\b(protect|safeguard) (your )?(money|funds|savings)\b.{0,60}\b(transfer|move|withdraw)\b/i
      )),
    rule("large-payment", 6, "Large invoice/payment request",
      "A large amount raises the stakes. Take the time to verify before paying.",
      /\$\s?\d{1,3}(,\d{3})+/i,
      /\b(invoice|payment|pay|due|balance|transfer)\b/i),
    rule("gov-impersonation", 20, "Government/tax/police impersonation pressure",
      "Tax agencies and police do not demand instant payment, gift cards or crypto. Call the agency on its official number.",
      re("i")`\b(cra|irs|canada revenue|revenue agency|service canada|social security|police|arrest warrant|tax debt
          |back taxes|taxes owed)\b.{0,120}\b(pay|gift|bitcoin|arrest|warrant|immediately|transfer)\b
        |\b(warrant|arrest)\b.{0,80}\b(gift cards?|bitcoin|pay|tax)\b
        |\b(tax|taxes)\b.{0,60}\b(gift cards?|bitcoin|prepaid)\b
        |\b(cra|canada revenue|irs|tax refund|refund of)\b.{0,90}\b(claim|verify|bank|expires?|immediately)\b`),
    rule("bank-impersonation", 20, "Bank/fraud-department impersonation",
      "Callers and messages posing as your bank's fraud team are a common opener. Hang up and call the number on your card.",
      re("i")`\b(fraud|security|anti-fraud|fraud prevention) (department|team|unit|centre|center|division
          |investigations?)\b.{0,80}\b(bank|card|account)\b
        |\b(bank|card)\b.{0,60}\b(fraud|security) (department|team|unit|investigator|officer)\b
        |\b(calling|writing|contacting you) from (the |your )?(bank|card services|visa|mastercard
          |[a-z]{2,20} bank)\b.{0,80}\b(suspicious|fraud|unauthori[sz]ed|compromised|blocked|frozen)\b`),
    rule("tech-support", 34, "Tech-support / remote-access scam",
      "Warnings that your computer is infected, with a number to call or a remote-access tool to install, are tech-support scams. Real companies do not call you about viruses.",
      re("i")`\b(virus|viruses|malware|trojan|spyware|hacked|infected|security breach|pornographic)\b.{0,100}\b(call
          |contact|phone|dial)\b.{0,40}(\b(support|technician|microsoft|windows|apple|help ?line|toll[- ]free|help ?desk
          |now|immediately)\b|\+?1?[ .(-]{0,3}\d{3}[ .)-]{0,3}\d{3})
        |\byour (computer|pc|device|windows|mac|browser) (has been|is|was|got) (locked|blocked|infected|compromised
          |hacked)\b
        |\b(install|download|open|run|launch)\b.{0,30}\b(anydesk|teamviewer|ultraviewer|ammyy|logmein rescue|supremo
          |rustdesk)\b.{0,120}\b(support|technician|virus|infected|hacked|refund|bank|security|remove|microsoft|apple
          |amazon|fix (it|this|the problem))\b
        |\b(support|technician|refund|virus|infected|hacked)\b.{0,120}\b(install|download|open|run
          |launch)\b.{0,30}\b(anydesk|teamviewer|ultraviewer|ammyy|logmein rescue|supremo|rustdesk)\b
        |\b(microsoft|windows|apple|norton|mcafee|geek squad|amazon) (support|technician|tech support|security team
          |help ?line|help desk)\b.{0,80}\b(call|calling|remote|access|refund|install)\b`),
    rule("helpdesk", 18, "Help-desk / IT password or MFA reset social engineering",
      "Attackers pose as the IT help desk to get a password or to reset sign-in protection. Call your IT team on the number you already know.",
      re("i")`\b(it (department|team|support|desk|admin)|help ?desk|service desk|tech(nical)? support team
          |system administrator)\b.{0,80}\b(your (password|passcode|mfa|2fa|authenticator|login|credentials)
          |(reset|re-?enrol+|re-?register|disable|remove) (your )?(mfa|2fa|multi-factor|authenticator|password))
        |\b(it (department|team|support|desk|admin|security)|help ?desk|service desk)\b.{0,80}\b(approve
          |accept) (the |this |that |any )?(next )?(sign-?in|login|log-?in|mfa|2fa|push|prompt|request)`),
    rule("family-emergency", 26, "Family emergency / voice-clone style request",
      "A relative in sudden trouble who needs money now is a classic script, and voices can be cloned. Hang up and call them on their usual number.",
      re("i")`\b(mom|mum|dad|grandma|grandpa|grandmother|grandfather|nana|granny|son|daughter|grandson|granddaughter
          |nephew|niece)\b.{0,100}\b(accident|arrested|jail|bail|hospital|in trouble|stranded
          |detained)\b.{0,100}\b(money|wire|pay (for|the|my|his|her|a)|bail|cash|gift cards?|transfer|e-?transfer
          |send (me |us |him |her )?(some |the )?(money|cash|funds|\$)|\$\s?\d)
        |\b(it'?s me|this is) your (grandson|granddaughter|nephew|niece)\b
        |\bbail (money|bond)\b`),
    rule("code-request", 24, "Password, PIN, or verification-code request",
      "Nobody legitimate asks you to pass on a password, PIN or a code that was sent to you. The code is what lets them into your account.",
      notAfter(NEVER_ASKED,
        re("i")`\b(send|give|tell|read|text|forward)( it)? (me|us|back)( the| your| that)?( \d-digit| six-digit| 6 digit
            | one-time| verification| security| login| 2fa| otp| sms| confirmation| access)? (code|otp|pin|passcode
            |password)s?\b
          |\b(reply|respond) with (the|your) .{0,20}\b(code|otp|pin|password)\b
          |\bwhat (is|was) the (code|otp|pin)\b
          |\b(send|give|tell|read|confirm with|share)( me| us)? the (code|otp|pin) (you|that) (will )?(get|got|receive
            |received)\b
          |\b(provide|confirm|verify) your (password|pin|passcode|otp)\b`
      )),
    rule("mfa-push", 22, "MFA push / approve sign-in pressure",
      "Approving a sign-in prompt you did not start lets someone else into your account. Deny it and change your password.",
      re("i")`\b(just|please|simply|quickly|go ahead and|you need to|kindly) (approve|accept|tap|confirm|press
          |click) (the |yes on the |yes to the )?((sign-?in|login|log-?in) (request|prompt|notification)
          |push( notification)?|prompt|mfa|2fa|authenticator( (prompt|request|notification))?)\b
        |\b(approve|accept|tap yes on)\b.{0,20}\b(prompt|push|notification|request)s?\b.{0,40}\b(phone|authenticator
          |app)\b.{0,40}\b(so|to) (we|i) can\b
        |\b(mfa|2fa|authenticator|duo|push) (prompt|notification|request)s?\b.{0,50}\b(approve|accept|tap yes)\b
        |\b(and|then|to) (approve|accept) (the|this|that) (sign-?in|login|log-?in|mfa|2fa) (request|prompt
          |notification)\b`),
    rule("oauth-consent", 18, "OAuth consent / app permission request",
      "Granting an unknown app access to your account gives it your mail and files without a password. Refuse consent you did not expect.",
      re("i")`\b(grant|give|allow|accept|approve|consent to)\b.{0,40}\b(access|permissions?)\b.{0,60}\b(app|application
          |add-?in|integration)\b
        |\b(consent|permissions?) (request|screen|prompt)\b.{0,60}\b(accept|approve|allow|click)\b
        |\b(click|press|select) ["“]?(accept|allow)\b.{0,60}\b(permissions?|access to your)\b`),
    rule("forwarding-rule", 18, "Mailbox forwarding-rule / hiding-rule language",
      "Rules that forward or hide mail let an intruder watch a mailbox unseen. Check your mailbox rules if this concerns your account.",
      /\b(forwarding|inbox|mailbox|outlook|mail) rules?\b|\bauto-?forward(ing)?\b|\bautomatically forward\b|\b(move|mark|hide|delete)\b.{0,40}\b(to|as) (rss|archive|read|conversation history|junk)\b.{0,40}\b(rules?|automatically|filter)\b/i),
    rule("suspicious-link", 18, "Suspicious link, lookalike domain, or shortened URL",
      "Misspelled brand names, login-style link words and shortened links hide where a link really goes. Type the site yourself instead.",
      /paypa1|micros0ft|amaz0n|g00gle|secure-login|verify-account|invoice-pay|bit\.ly|tinyurl\.com|t\.co\//i),
    rule("qr-lure", 16, "QR-code payment/login pressure (quishing)",
      "A QR code that leads to a payment or sign-in page hides the address from you. Go to the site or app yourself.",
      /\b(scan|use)\b.{0,20}\bqr ?(code)?\b.{0,80}\b(pay|payment|log ?in|sign ?in|verify|parking|fine|fee|authenticate|re-?activate|unlock|account|mfa|2fa)\b|\bqr ?code\b.{0,60}\b(to|and) (pay|log ?in|sign ?in|verify|re-?authenticate|reactivate|keep)\b/i),
    rule("attachment-pressure", 16, "Attachment/download pressure",
      "Being rushed to open a file is how malware and fake invoices get opened. Check with the sender first.",
      re("i")`\b(open|download|review|see|view|check)\b (the |this )?(attached|attachment|enclosed|file|document|invoice
          |zip)\b.{0,60}\b(immediately|urgently|now|asap|right away|today|within \d{1,3} hours?|before it expires
          |to avoid)\b
        |\battachment (expires|will be deleted|is only available)\b
        |\bdouble-?click\b.{0,40}\b(to (open|view|see|listen|play)|the [“"]?(view|open)|button|icon)\b`),
    rule("doc-sharing-lure", 16, "Document-sharing / fake invoice portal lure",
      "Fake shared-document pages collect passwords. Open the service yourself instead of through the link.",
      /\b(sharepoint|onedrive|dropbox|docusign|adobe sign)\b.{0,60}\b(invoice|payment|sign|verify|login|document)\b/i,
      /\b(urgent|immediately|expires|action required)\b/i),
    rule("clickfix", 26, "ClickFix / run-command instruction",
      "Instructions to press Windows+R, paste and run something make you install malware yourself. Never run commands a message gives you.",
      /\b(press|hold|open)\b.{0,20}\b(win(dows)?( key)? ?\+ ?r|windows key and r|run (dialog|box|window)|the run command)\b|\b(ctrl|control) ?\+ ?v\b.{0,60}\b(enter|run|press)\b|\bpaste\b.{0,40}\b(run (box|dialog)|powershell|terminal|command prompt|cmd)\b|\bwin(dows)? ?\+ ?r\b/i),
    rule("investment-pitch", 20, "Investment/crypto guaranteed-profit pitch",
      "Guaranteed or fixed high returns do not exist. Check any platform with your securities regulator before sending money.",
      re("i")`\b(invest|investment|investing|trading|crypto|bitcoin|forex|platform|portfolio)\b.{0,80}\b(guaranteed
          |risk[- ]free|\d{2,4} ?% (profit|returns?|roi|weekly|daily|monthly|per (day|week|month))
          |daily (profits?|returns?)|weekly (profits?|returns?))
        |\b(guaranteed|fixed|daily) (roi|returns?|profits?|payouts?)\b
        |\b(double|triple) your (money|investment|bitcoin|crypto)\b`),
    rule("withdrawal-fee", 18, "Withdrawal tax/fee before releasing profits",
      "Being asked to pay a tax or fee before you can withdraw is the final stage of an investment scam. The profits are not real.",
      /\b(withdraw|withdrawal|cash out|unlock|release)\b.{0,60}\b(funds|profits?|earnings|balance|money|winnings|coins|assets)\b.{0,80}\b(tax|fee|commission|deposit|pay|charge|margin)\b|\b(tax|fee|commission|deposit)\b.{0,40}\bbefore\b.{0,40}\b(withdraw|withdrawal|cash out|release)\b/i),
    rule("job-task", 34, "Job/task scam: pay to get paid",
      "A real job never asks you to pay for training, equipment or tasks before you are paid. Stop and do not send money.",
      re("i")`\b(job|position|role|work from home|remote work|part-?time|hiring|employment|recruit\w{0,6}
          |onboarding)\b.{0,120}\b(pay|deposit|purchase|buy)\b.{0,30}\b(training|starter kit|equipment|materials
          |registration|background check|uniform|to start|before you start|to get paid|upfront)\b
        |\b(pay|deposit)\b.{0,20}\bto (get paid|start working|receive (your )?(salary|wages|commissions?))\b
        |\b(tasks?|orders?|reviews?|ratings?|products?|missions?|optimi[sz]ations?)\b.{0,60}\b(commissions?|earn
          |paid)\b.{0,100}\b(deposit|top ?up|recharge|prepay)\b
        |\b(send|mail) you a (cheque|check)\b.{0,60}\b(buy|purchase)\b.{0,40}\b(equipment|supplies|laptop|software
          |materials)\b`),
    rule("fake-check", 18, "Fake check / overpayment: send part back",
      "A cheque for more than the price with a request to send the rest back bounces after you have paid. Never refund an overpayment.",
      re("i")`\b(cheque|check|money order)\b.{0,40}\b(more than|extra|overpaid|over ?payment|excess
          |too much)\b.{0,80}\b(send|return|refund|wire|transfer)\b.{0,40}\b(back|difference|rest|balance|remainder
          |extra|excess)\b
        |\bdeposit (the|this|my) (cheque|check)\b.{0,100}\b(send|wire|return|forward|buy)\b.{0,40}\b(rest|difference
          |balance|remainder|extra|back|gift cards?)\b`),
    rule("prize-selected", 30, "“Congratulations, you've been selected” prize lure",
      "Being picked for a prize you never entered is the opening of a fee scam. Ignore it.",
      re("i")`\b(congratulations|congrats)\b.{0,60}\b(you('ve| have)? (been )?(selected|chosen)
          |(lucky|grand|prize) winner|you('ve| have) won)\b
        |\byou('ve| have)? (been )?(selected|chosen) (to receive|as (a|the|our) (lucky )?winner
          |for a (free|special|exclusive) (reward|prize|gift))\b
        |\byou('ve| have) won (a |an |the )?.{0,30}\b(prize|cash|gift card|iphone|reward|lottery|sweepstakes|draw
          |jackpot)\b`),
    rule("bank-info-request", 30, "Asks you to send bank / personal information",
      "Sending bank, card or identity numbers by message hands them to whoever asked. Give them only through a site or branch you reach yourself.",
      re("i")`\b(send|provide|give|share|reply with|email|submit|fill in|text)\b.{0,30}\b(your|us your
          |me your)\b.{0,30}\b(bank (details|info|information|account( number)?|login)
          |account (number|details) and (routing|transit|sort code)|routing (and|&) account
          |banking (details|information|info)|card (number|details)|credit card (number|details|info)|sin number
          |social security number|ssn|sin|date of birth|mother'?s maiden name)\b`),
    rule("pay-to-claim-fee", 28, "Pay a processing/claim fee to get money",
      "Real winnings, refunds and grants never require a fee first. Paying the fee is the scam.",
      /(processing|claim|release|handling|administrative|delivery|activation) fee|pay.{0,35}fee.{0,50}(prize|claim|receive|release|winnings)/i),
    rule("prize-fee", 24, "Prize/lottery fee scam",
      "A lottery or prize that needs tax, fees or insurance paid first is fake. You cannot win a draw you did not enter.",
      re("i")`\b(prize|lottery|lotto|sweepstakes|jackpot|winnings|award)\b.{0,100}\b(fee|tax|taxes|charge|duty|insurance
          |pay|payment|deposit)\b.{0,60}\b(release|claim|receive|collect|deliver|process|before|first|to get)\b
        |\b(pay|send)\b.{0,40}\b(fee|tax|taxes|charge)\b.{0,40}\b(prize|lottery|winnings|jackpot)\b`),
    rule("recovery-scam", 18, "Recovery-scam pitch",
      "Offers to recover money you lost to a scam are usually the same scammers again. Real recovery goes through police and your bank, free.",
      re("i")`\b(recover|recovery|retrieve|reclaim|get back)\b.{0,40}\b(your )?(lost |stolen |scammed )?(funds|money
          |crypto|bitcoin|investment|losses|assets)\b.{0,100}\b(fee|pay|deposit|retainer|guarantee|100%|hackers?|agents?
          |experts?|specialists?)\b
        |\b(fund|asset|crypto|scam) recovery\b.{0,60}\b(service|team|agency|firm|specialists?|experts?|fee)\b
        |\b(were you|have you been) (scammed|defrauded)\b`),
    rule("romance-wrong-number", 20, "Romance / wrong-number trust-building with money ask",
      "A stranger who builds a friendship or romance and then mentions money is running a long scam. Never send money to someone you have not met.",
      re("i")`\bwrong (number|person)\b.{0,250}\b(invest\w{0,5}|crypto|bitcoin|usdt|trading|forex|gold|profits?|returns
          |platform|money|loan|lend|gift cards?|wire|send (me )?\$)
        |\b(my (love|darling|dearest|sweetheart|honey|babe)|i love you|soul ?mate)\b.{0,150}\b(wire|transfer|gift cards?
          |money|bitcoin|crypto|loan|western union)\b
        |\b(stuck|stranded)\b.{0,60}\b(overseas|abroad|oil rig|military base|customs)\b.{0,60}\b(money
          |send (me )?(money|funds|\$)|fees?|pay|wire|gift cards?)\b`),
    rule("package-toll", 22, "Package/toll/parking payment lure",
      "Texts about unpaid tolls, parking or a parcel fee with a link are mass scams. Check on the official site or app yourself.",
      re("i")`\b(package|parcel|shipment|delivery|toll|tolls|parking|e-?zpass|fastrak|sunpass|usps|canada post|fedex|dhl
          |ups|courier)\b.{0,100}\b(unpaid|outstanding|overdue|pay (the|a|your)
          |(small|delivery|redelivery|re-delivery|reshipping|re-shipping|rescheduling|shipping|customs|handling|toll
          |parking|late|address correction) (fee|charge|balance)|fees? of \$|fine of \$)
        |\b(need|have|has|will need) to (re-?ship|re-?deliver|re-?send|re-?schedule) (your|the) (package|parcel|shipment
          |delivery)\b.{0,120}\b(pay|fee|charge|\$|confirm|update|click|link|tap)\b`),
    rule("fake-renewal", 20, "Fake subscription renewal/refund invoice",
      "Fake renewal invoices with a phone number to dispute the charge lead to refund and remote-access scams. Check your real account instead of calling.",
      re("i")`\b(subscription|membership|renewal|auto-?renew(al|ed)?|licen[cs]e|charged|deducted
          |auto-?debit)\b.{0,150}\b(did(n'?t| not) (authori[sz]e|make|order|recogni[sz]e)|not (you|authori[sz]ed)
          |unauthori[sz]ed|cancel|dispute|refund)\b.{0,80}\b(call|contact|dial
          |reach)\b.{0,40}(\+?1?[ .(-]{0,3}\d{3}[ .)-]{0,3}\d{3}[ .-]{0,3}\d{4}|\btoll[- ]free\b|\bhelpline\b
          |\b(billing|support) (line|number|desk)\b)
        |\b(subscription|membership|renewal|auto-?renew(al|ed)?)\b.{0,150}\b(call|contact|dial
          |reach)\b.{0,40}(\+?1?[ .(-]{0,3}\d{3}[ .)-]{0,3}\d{3}[ .-]{0,3}\d{4}|\btoll[- ]free\b|\bhelpline\b
          |\b(billing|support) (line|number|desk)\b).{0,80}\b(cancel|dispute|refund|not (you|authori[sz]ed)
          |unauthori[sz]ed)\b
        |\b(purchase|order|charge|transaction)\b.{0,150}\b(did(n'?t| not) (authori[sz]e|make|place|order
          |recogni[sz]e)( (this|the|that) (purchase|order|charge|transaction))?|(was )?not (you|authori[sz]ed)
          |unauthori[sz]ed|wasn'?t you)\b.{0,80}\b(call|contact|dial
          |reach)\b.{0,40}(\+?1?[ .(-]{0,3}\d{3}[ .)-]{0,3}\d{3}[ .-]{0,3}\d{4}|\btoll[- ]free\b|\bhelpline\b
          |\b(billing|support) (line|number|desk)\b)
        |\b(norton|mcafee|geek squad|windows defender|avast|kaspersky|totalav)\b.{0,100}\b(renew(al|ed)?|subscription
          |charged|invoice|membership)\b`),
    rule("threats", 14, "Threats, account closure, or legal pressure",
      "Threats of closure, arrest or lawsuits are meant to frighten you into acting. Check independently.",
      /\b(account (will be )?(closed|suspended)|legal action|lawsuit|arrest|penalty|warrant)\b/i),
    rule("malware-double-extension", 28, "Double file extension (invoice.pdf.exe)",
      "A file named like a document but ending in a program extension is malware in disguise. Do not open it.",
      /[\w-]\.(pdf|docx?|xlsx?|pptx?|jpe?g|png|txt|rtf|csv|mp[34]|zip) ?\.(exe|scr|bat|cmd|com|js|jse|vbs|vbe|wsf|hta|msi|lnk|pif|ps1|jar|iso)\b/i),
    rule("malware-risky-file", 24, "Risky program/script file type",
      "Program and script files run code on your computer. Do not open one that came with a message.",
      /[\w-]\.(exe|scr|bat|cmd|jse|vbs|vbe|wsf|wsh|hta|msi|msix|appx|ps1|jar|lnk|pif|cpl|reg|apk)\b/i),
    rule("malware-macro", 24, "“enable macros/content” pressure",
      "Documents that ask you to enable macros or content are how many infections start. Keep macros off.",
      /\b(enable|activate|allow|turn on)\b.{0,10}\b(the )?(macros?|editing|content|active content)\b|\bprotected view\b.{0,60}\b(enable|click|disable)\b/i),
    rule("malware-powershell", 28, "PowerShell download/run command",
      "A PowerShell command that downloads and runs something installs malware. Never run it.",
      re("i")`\b(powershell|pwsh)(\.exe)?\b.{0,80}(-e(nc|ncodedcommand)?\b|-w(indowstyle)? h(idden)?\b|\biex\b
          |invoke-expression|invoke-webrequest|\biwr\b|downloadstring|downloadfile|start-process|-nop\b
          |-exec(utionpolicy)? bypass|frombase64string)
        |\b(iex|invoke-expression)\b.{0,20}\b(iwr|irm|invoke-webrequest|invoke-restmethod|new-object net\.webclient)\b
        |\b(mshta|certutil|bitsadmin|rundll32|regsvr32)\b.{0,40}(https?:|-urlcache|\/transfer|javascript:)`),
    rule("malware-fake-update", 20, "Fake update / installer lure",
      "Updates that arrive by message or pop-up are often malware. Update only through the program's own settings.",
      re("i")`\b(browser|chrome|firefox|edge|flash player|java|windows|adobe reader|media player|zoom|teams|driver|codec
          |system)\b.{0,30}\b(is out of date|is outdated|needs (an |to be )?updat\w{0,3}|update (is )?required
          |must be updated|critical update|requires an update)\b.{0,80}\b(download|install|click|run|update now)\b
        |\b(download|install) (the )?(latest |required |critical |new )?(update|updater|installer|patch|codec|plugin
          |plug-in)\b.{0,40}\b(to (view|play|watch|open|continue|access)|now|immediately)\b`),
    rule("malware-disable-security", 24, "Turn off antivirus/security",
      "Being told to switch off your antivirus or firewall clears the way for malware. Keep protection on.",
      /\b(disable|turn off|deactivate|pause|uninstall|switch off)\b.{0,20}\b(your |the )?(antivirus|anti-virus|defender|windows security|firewall|real-?time protection|security software|smartscreen|norton|mcafee)\b/i),
    rule("malware-ransomware", 26, "Ransomware encryption/extortion",
      "Claims that your files are encrypted with a demand for payment are ransomware extortion. Disconnect the computer and get professional help; paying is no guarantee.",
      /\b(files?|data|documents|network|systems?|servers?|computers?)\b.{0,40}\b(have been|has been|were|are|got) (encrypted|locked)\b|\b(decrypt(ion)?|decryptor)\b.{0,60}\b(key|tool|pay|bitcoin|btc|ransom|price)\b|\bransom(ware)?\b.{0,80}\b(pay|bitcoin|btc|monero|decrypt|key)\b/i),
    rule("malware-credential-stealer", 22, "Password/session stealer signs",
      "This describes software that steals saved passwords, cookies or wallets. Do not run it, and change passwords from a clean device if you did.",
      /\b(steal(s|ing|er)?|grab(s|ber)?|harvest(s|ing)?|exfiltrat\w{0,4}|dump(s|ing)?)\b.{0,40}\b(saved )?(passwords?|cookies|session tokens?|credentials|browser data|wallets?|keychain)\b|\b(redline|raccoon stealer|vidar|lumma|stealc|agent tesla|formbook|infostealer|info-stealer)\b/i),
    rule("malware-persistence", 18, "Persistence (startup/registry/scheduled task)",
      "Adding something to startup, the registry or a scheduled task keeps malware running. Do not follow such steps from a message.",
      re("i")`\b(startup folder|run key|currentversion.{0,2}run|scheduled task|schtasks|task scheduler
          |registry (key|entry|edit)|launch ?agent|launchdaemon|crontab|autorun)\b.{0,60}\b(add|create|install|copy|set
          |run|launch|every|persist)\b
        |\b(add|create|install|copy|set)\b.{0,40}\b(startup folder|run key|scheduled task|schtasks|registry (key|entry)
          |launch ?agent|autorun)\b`),
    rule("malware-archive-lure", 18, "Password-protected archive / disk-image lure",
      "Password-protected archives and disk images slip past mail scanners. Do not open one you did not expect.",
      /\b(password[- ]protected|encrypted|locked) (zip|rar|7z|7-zip|archive|attachment|file|document)\b|\b(zip|rar|7z|archive|attachment)\b.{0,60}\b(password|passcode|pass) ?(is|=|:) ?\S|[\w-]\.(iso|img|vhdx?)\b/i),
    rule("deal-guaranteed-income", 16, "Deal Check: guaranteed / no-risk income or big earnings claim",
      "Nobody can guarantee income or returns. Ask for audited proof before you pay anything.",
      /\b(guaranteed|no[- ]risk|risk[- ]free|can'?t lose|cannot lose|100% safe)\b.{0,70}\b(income|profit|returns?|earnings|money|\$)|\b(earn|make|earning|making|income of|profits? of)\b.{0,35}\$\s?\d[\d,]*\s?(k\b|per month|\/month|a month|monthly|per week|\/week)/i),
    rule("deal-done-for-you", 14, "Deal Check: done-for-you / passive income / proven system",
      "Done-for-you systems and passive income promises sell the dream, not a business. Ask what exactly you are paying for.",
      /\b(done[- ]for[- ]you|passive income|proven system|turnkey|hands[- ]off|automated income|make money while you sleep|we do everything|no work (needed|required))\b/i),
    rule("deal-scarcity", 12, "Deal Check: scarcity / sign-today pressure",
      "Limited spots and closing doors are pressure to stop you from checking. A good deal survives a week of thought.",
      /\b(only \d+ (spots?|places?|seats?|tickets?|left)|\d+ (spots?|tickets?) left|spots? (are )?limited|limited spots?|offer expires|doors close|last chance|price goes up (tomorrow|tonight)|enrollment closes)\b/i),
    rule("deal-secret-insider", 14, "Deal Check: secret / insider / offshore / tax-free",
      "Secret, insider, offshore or tax-free promises point to fraud or to something illegal. Walk away.",
      re("i")`\b(secret (method|strategy|system|formula|opportunity|deal|investment|trick|loophole)
          |insider (tip|tips|info|information|knowledge|access|deal|trading|secrets?)
          |offshore (account|trust|company|investment|bank)|tax[- ]free (returns?|profits?|income|investment|gains)
          |untraceable|hidden loophole|banks don'?t want you to know|not available to the public)\b`),
    rule("deal-upfront-fee", 16, "Deal Check: upfront fee before any proof",
      "Paying before you see any result or proof is how these pitches take your money. Ask for proof first.",
      /\b(upfront|set[- ]?up|enrollment|activation|onboarding|franchise|licen[cs]e|starter)\b.{0,25}\bfee\b|pay.{0,40}\bbefore\b.{0,40}\b(see|earn|get|receive)\b.{0,30}\b(results|proof|income|access|anything)\b/i),
    rule("deal-vague-ai", 10, "Deal Check: vague proprietary AI / trust-me language",
      "A secret AI or algorithm that nobody can inspect is no explanation of where returns come from. Ask for specifics.",
      /\b(proprietary|secret|quantum|black-?box) (ai|a\.i\.|algorithm|trading (bot|software|system)|bot|arbitrage)\b|\b(ai|arbitrage) trading bot\b|\b(our|the) (ai|algorithm|bot) (does|handles|trades) (all|everything|it all)\b|\b(just )?trust (me|us|the process)\b/i),
    rule("deal-affinity", 10, "Deal Check: affinity / social-proof pressure",
      "Pitches that lean on your community, church or a crowd who already joined use trust instead of proof. Check the deal on its own merits.",
      re("i")`\b(our (church|community|congregation|circle)|fellow (members|believers|christians|muslims)|people like us
          |brothers and sisters)\b.{0,100}\b(invest|opportunity|joined|returns?|profits?|earning)\b
        |\b(everyone|thousands|hundreds|\d{2,6} (people|members|investors))\b.{0,20}\b(already|have) (joined|invested
          |signed up)\b`),
    rule("deal-contract-pressure", 14, "Deal Check: contract pressure / no lawyer review",
      "Being told to sign now without a lawyer protects the seller, not you. Get independent advice first.",
      /\b(sign (today|now|before)|no lawyer (review )?needed|no need for a lawyer|don'?t (show|take) (this|it) to a lawyer|lawyer will (slow|kill)|sign before you read|waive your right)\b/i),
    rule("bec-reply-to", 20, "Reply-To points somewhere else",
      "Being told to reply to a different or personal address moves the conversation to the attacker. Start a fresh e-mail to the address in your records.",
      re("i")`\b(reply|respond|write back|send (your )?(reply|response|documents
          |invoice))\b.{0,20}\b(directly |only )?(to|at) (this|my|our) (new|personal|private|alternate|alternative|other
          |secondary|direct) (email|e-mail|address|inbox)\b
        |\b(do not|don'?t) reply to (this|my|the) (company|work|office|usual) (email|address|account)\b
        |\b(reply|respond)\b.{0,20}\bto\b.{0,40}\binstead\b`),
    rule("bec-free-email-supplier", 18, "Supplier/executive writing from a free email account",
      "Executives and suppliers write from their company domain. A free mail account is a warning sign; check with the person directly.",
      re("i")`\b(ceo|cfo|president|director|owner|manager|supplier|vendor|accounts (payable|receivable)
          |billing)\b.{0,80}\b(gmail|yahoo|hotmail|outlook|aol|icloud|protonmail|gmx)\.com\b
        |\b(sent from|writing from|using) my (personal|gmail|yahoo|private|home) (email|account|address)\b
        |\b(my|our) (work|company|office|corporate) (email|e-mail) (is|isn'?t|has been) (down|not working|hacked
          |compromised|having issues)\b`),
    rule("bec-first-time-payee", 18, "First-time payee / new beneficiary",
      "Paying someone for the first time is where redirected payments land. Confirm the payee by phone before the first payment.",
      /\b(new|first[- ]time) (payee|beneficiary|recipient)s?\b|\b(wire|pay|payment|transfer)\b.{0,40}\bnew (vendor|supplier)\b|\badd (us|me|them|this account) as a (new )?(payee|beneficiary)\b|\b(set up|create|register) (a |the )?(new )?(payee|beneficiary)\b/i),
    rule("bec-thread-hijack", 16, "Thread-hijack style follow-up with changed details",
      "A reply in an existing thread that suddenly changes payment details may come from an intruder in the mailbox. Confirm by phone.",
      re("i")`\b(re|fw|fwd):.{0,80}\b(updated|new|changed|revised|corrected) (bank|banking|account|wire|payment
          |remittance|invoice)\b
        |\b(following up|as discussed|as per our (conversation|call|last email)|further to (my|our))\b.{0,80}\b(updated
          |new|changed|revised|corrected) (bank|banking|account|wire|payment|remittance) (details|information|info
          |instructions)\b
        |\b(please )?(disregard|ignore) (the |my |our )?(previous|prior|earlier|last) (invoice|email|instructions
          |bank details|account)\b`),
    rule("bec-lookalike-homoglyph", 24, "Lookalike / homoglyph domain",
      "Swapped letters and lookalike characters in a domain imitate a real company. Compare the address letter by letter.",
      /xn--|(rnicrosoft|micros0ft|paypa1|g00gle|amaz0n|app1e|quickb00ks|intu1t)|(microsoft|google|apple|quickbooks|intuit|paypal|amazon|teams)[-._](secure|support|billing|verify|login|account|payments?)\.(com|net|org|info|xyz|top)/i),
    rule("bec-fake-rfq-w9", 18, "Fake invoice / RFQ / W-9 PDF pressure",
      "Fake quote requests, purchase orders and W-9 forms lead to password pages or malware. Check that the buyer is real first.",
      re("i")`\b(rfq|request for (quotation|quote|proposal)|w-?9|w-?8ben|purchase order)\b.{0,80}\b(attached|pdf
          |download|open|view|review|sign|portal|link|click)\b.{0,60}\b(urgent|asap|today|immediately|deadline|within
          |before|log ?in|sign ?in)\b
        |\b(updated|new|revised|complete|fill out)\b.{0,20}\bw-?9\b`),
    rule("bec-platform-impersonation", 18, "QuickBooks / Teams / Drive impersonation",
      "Notifications that imitate invoicing, chat or file-sharing services lead to fake sign-in pages. Open the service yourself.",
      re("i")`\b(quickbooks|intuit|teams|google drive|onedrive|sharepoint|docusign|dropbox|zoom|slack|adobe sign|xero
          |freshbooks)\b.{0,80}\b(shared|sent you|invited you|new (message|document|file|invoice)|payment request
          |voicemail|missed (chat|message|call))\b.{0,80}\b(click|view|open|review|sign ?in|log ?in|access|download
          |pay)\b`),
    rule("bec-mailbox-rule", 20, "Mailbox forwarding / hiding rule setup",
      "Setting up rules that forward, move or delete mail hides an intruder's tracks. Do not create them on request.",
      /\b(create|set ?up|add|make|configure|enable)\b.{0,30}\b(a |an )?(new )?(inbox |mail |mailbox |forwarding |outlook |email )?rules?\b.{0,60}\b(forward|move|delete|hide|redirect|mark as read|rss)\b/i),
    rule("bec-device-code", 24, "Device-code sign-in phishing",
      "Entering a code someone gives you on a sign-in page grants them your account. Only enter codes you started yourself.",
      /\b(microsoft\.com\/devicelogin|aka\.ms\/devicelogin|devicelogin|device login|device code|google\.com\/device)\b|\benter (the |this )?code\b.{0,60}\b(microsoft\.com|sign in|authenticate|device)\b/i),
    rule("bec-mfa-fatigue", 18, "MFA fatigue — repeated approval prompts",
      "A flood of approval prompts is an attacker hoping you tap yes. Deny them and change your password.",
      re("i")`\b(multiple|many|repeated|several|numerous|constant
          |endless) (mfa |2fa |authenticator |push |sign-?in |login |approval |verification )?(prompts|notifications
          |requests|pushes|pop-?ups)\b.{0,80}\b(approve|accept|stop|tap|yes)\b
        |\b(approve|accept) (it|them|one|the prompt|the request) (to|and it will
          |so (they|it|the prompts|the notifications)) stop\b`),
    rule("bec-remit-change", 22, "Remit-to / beneficiary change instruction",
      "An instruction to pay a new remit-to address or beneficiary is payment redirection until proven otherwise. Call the vendor on a known number.",
      re("i")`\b(remit[- ]?to|remittance|beneficiary|payee|receiving bank|wire instructions|payment instructions
          |banking instructions|bank instructions)\b.{0,60}\b(changed|updated|new|change|update|revised|amended)\b
        |\b(update|change|amend)\b.{0,20}\b(the |our |your )?(remit[- ]?to|remittance|beneficiary|payee) (details
          |information|info|address|account|name|bank)\b`),
    rule("bec-exec-quick-task", 18, "Executive 'quick task' impersonation opener",
      "“Are you at your desk? I need a quick favour” is the usual first line of an executive-impersonation scam. Check with the person on a known channel.",
      re("i")`\b(are you (available|around|free|at your desk|busy)|do you have a (moment|minute|sec))\b.{0,60}\b(quick
          |task|favou?r|errand|urgent|asap|discreet|confidential|gift cards?|purchase|wire|transfer|payment)\b
        |\bi need (you to (do|handle|take care of) )?a (quick|small|little|discreet) (task|favou?r|errand|assignment)\b
        |\b(quick (task|favou?r|errand) for me|can you (do|run|handle) (me )?a (quick|small) (task|favou?r|errand))\b`),
    rule("deal-local-business", 16, "Deal Check: local-business / franchise-route pitch",
      "Vending, ATM and route businesses sold with income promises are a known scheme. Talk to current owners and a lawyer first.",
      /\b(vending machines?|atm machines?|atm route|franchise|route business|ice machines?|laundromat|car wash|turnkey business|business opportunity|own your own (business|route))\b.{0,100}\b(earn|income|profit|returns?|\$|guaranteed|passive|per month|investment)\b/i),
    rule("deal-no-books", 14, "Deal Check: 'no books / tax-free cash' pitch",
      "A business sold as off the books or tax-free cash invites fraud and tax trouble. Ask for real financial statements.",
      /\b(no books|off the books|cash (only )?business|all cash (business|income)|tax[- ]free (cash|income|money)|no (taxes|irs|cra)|under the table)\b/i),
    rule("sextortion", 32, "Sextortion / webcam blackmail",
      "Claims of a recorded video with a demand for payment are mass-mailed bluffs. Do not pay or reply; change any password they quote.",
      re("i")`\b((recorded|filmed|watched) you|(through|via|hacked|accessed|from) your (webcam|camera)|video of you
          |intimate (video|photos?|images?)|masturbat\w{0,5}|adult (site|website|content|videos)|porn\w{0,6}
          |explicit (video|photos?|images?))\b.{0,150}\b(pay|bitcoin|btc|send|contacts|friends|family|colleagues|share
          |publish|leak|expose)\b
        |\bi (have|hacked|got) (access to )?(your )?(device|computer|phone|webcam|camera)\b.{0,150}\b(bitcoin|btc|wallet
          |pay|video|recorded)\b`),
    rule("rental-scam", 30, "Rental scam: deposit before viewing",
      "A landlord who wants a deposit before you can see the place, or who is away and will mail the keys, is a rental scam. Never pay before viewing.",
      re("i")`\b(rent|rental|apartment|condo|house|room|unit|lease|tenant|landlord|property)\b.{0,120}\b(deposit
          |first (and|&) last|first month|holding fee|application fee|keys?)\b.{0,120}\b(before (viewing|you (see|view)
          |the viewing|showing)|can'?t (show|meet)|(i am|i'm|we are|we're) (out of|abroad|overseas|away|travell?ing
          |working abroad)|out of (the )?(country|town)|mail (you )?the keys|send (you )?the keys
          |keys (will be )?(mailed|sent|couriered)|western union|gift cards?)\b`),
    rule("ticket-resale", 22, "Ticket resale pressure payment",
      "Resold tickets paid by e-transfer, friends-and-family or gift card are often fake or sold many times. Buy through a platform that protects buyers.",
      re("i")`\btickets?\b.{0,100}\b(sold out|face value|below (face )?value|extra|spare|resell|resale
          |can'?t (go|make it|attend)|no longer (go|attend|use))\b.{0,120}\b(e-?transfer|zelle|venmo|cash ?app
          |paypal (friends|f&f|family)|friends (and|&) family|gift cards?|wire
          |pay (me )?(now|first|upfront|today|before)|send (the )?(money|payment) (first|now))\b`),
    rule("kidnap-ransom", 36, "Kidnapping / ransom threat",
      "Virtual kidnapping calls use fear and a faked voice. Hang up and call the person directly, then the police.",
      re("i")`\b(kidnapp?(ed|ing)?|abducted|hostage|we have your (son|daughter|child|wife|husband|kid|mother|father
          |family))\b.{0,150}\b(pay|ransom|money|wire|\$\s?\d|(don'?t|do not|no) (call|contact|tell
          |involve) (the )?police|hurt (him|her|them)|kill (him|her|them)|never see (him|her|them))\b
        |\bransom\b.{0,60}\b(son|daughter|child|wife|husband|kid|family|alive|release)\b`),
    rule("utility-shutoff", 24, "Utility shutoff threat payment",
      "Utilities do not cut power within the hour or take payment by gift card or crypto. Call the number on your bill.",
      /\b(power|electricity|electric|hydro|gas|water|utility|utilities)\b.{0,60}\b(disconnect(ed|ion)?|shut ?off|cut off|suspended|terminated|turned off)\b.{0,100}\b(within \d{1,3} (minutes?|mins?|hours?)|in \d{1,3} (minutes?|mins?)|immediately|bitcoin|gift cards?|crypto|pay now)\b/i),
    rule("image-fake-payment-proof", 26, "Screenshot used as proof of payment",
      "A screenshot of a payment is easy to fake. Check your own account before you ship or release anything.",
      re("i")`\b(screenshots?|screen shots?|screen-?caps?|photos?|pictures?|images?|pics?)\b.{0,30}\b(of|showing
          |from)\b.{0,20}\b(the |my |your |our )?(payment|transfer|e-?transfer|deposit|transaction|wire
          |zelle)\b.{0,80}\b(sent|paid|made|completed|went through|proof|confirm\w{0,4}|already|release|ship)\b
        |\b(screenshots?|screen shots?|photos?|pictures?)\b.{0,40}\bas (proof|confirmation) of (the )?(payment|transfer
          |deposit)\b
        |\bproof of (payment|transfer)\b.{0,40}\b(screenshot|attached|picture|photo|image)\b`),
    rule("image-edited-document", 22, "Edited/cropped document image, no original",
      "A photo of a document with excuses for why the original cannot be shown may be edited. Ask for the original through a trusted route.",
      re("i")`\b(photo|picture|image|scan|screenshot|pic)\b.{0,20}\b(of )?(the |my |a |your )?(id|passport
          |driver'?s licen[cs]e|licen[cs]e|cheque|check|contract|invoice|statement|certificate|document
          |deed)\b.{0,80}\b(original|can'?t (send|share|scan)|only (have|got) (a |the )?(photo|picture|screenshot)
          |no (scanner|printer)|cropped|blurry|edited)\b`),
    rule("image-qr-in-image", 24, "QR code inside an image / sticker QR",
      "A QR code in a picture or a sticker hides its address and slips past filters. Go to the service yourself.",
      /\bqr ?codes?\b.{0,60}\b(in|inside|on|from) (the |this |an? )?(attached |enclosed )?(image|picture|photo|attachment|screenshot|pdf|sticker|flyer|poster|meter|parking meter)\b|\bsticker qr\b/i),
    rule("image-ai-fake-person", 22, "AI-generated / deepfake person or profile",
      "Faces, voices and videos can be generated. Someone who cannot meet or video call live may not be who they seem.",
      /\b(deepfake|deep fake|ai[- ]generated|face ?swap|voice clone|cloned voice|synthetic (video|voice|face))\b|\bcamera (is |was )?(broken|not working|doesn'?t work)\b.{0,60}\b(video call|video chat|facetime|call)\b|\b(can'?t|cannot|won'?t) (do )?(a )?(video call|video chat|facetime)\b/i),
    rule("image-proof-pressure", 20, "Pressure to act on image proof",
      "Being pushed to act because of a picture of proof skips the real check. Verify in your own account or with the source.",
      re("i")`\b(look at|here is|here'?s|as you can see|check)\b.{0,30}\b(the |this |my )?(screenshot|photo|picture
          |image)\b.{0,40}\b(proof|proves|shows (that )?(i|we|the payment)|as evidence)\b.{0,80}\b(immediately|quickly
          |urgent|hurry|right now|you must|you need to|release|ship|now)\b
        |\b(here is|here'?s|look at) (the )?proof\b.{0,80}\b(immediately|quickly|urgent|hurry|right now|you must
          |you need to|release|ship|now)\b`),
    rule("generic-greeting", 12, "Generic greeting — “dear customer”, not your name",
      "Companies you deal with usually use your name. A generic greeting suggests a mass mailing.",
      /\b(dear|hello|hi|attention|greetings) (valued |esteemed |dear |our )?(customer|client|user|member|account ?holder|beneficiary|sir|madam|sir\/madam|sir or madam|winner|recipient|email user|webmail user|subscriber|cardholder|taxpayer)\b/i),
    rule("verify-account-lure", 18, "Asks you to verify or confirm your account",
      "Messages asking you to verify your account lead to fake sign-in pages. Open the site or app yourself.",
      re("i")`\b(verify|confirm|validate|re-?validate|authenticate|re-?confirm)\b your (account|identity
          |(account |personal |billing |payment )?(information|details)|login|email account|e-mail account|mailbox
          |profile|billing|card|payment (method|details|information)|credentials|ownership)\b
        |\b(verify|confirm|validate|re-?validate|authenticate|re-?confirm)\b the (account|identity|login|mailbox|card
          |credentials|ownership)\b`),
    rule("update-account-lure", 16, "Asks you to update account or billing details",
      "Requests to update billing or account details through a link are a common phishing lure. Update them in the app or site you open yourself.",
      /\b(update|re-?enter|correct)\b (your |the )?(account|billing|payment|card|credit card|bank|banking|personal)? ?(information|info|details|method|profile)\b.{0,80}\b(avoid|suspend\w{0,4}|interrupt\w{0,4}|declined|failed|expired?|unable|immediately|within|restore|continue)\b/i),
    rule("click-link-below", 14, "“Click the link/button below” instruction",
      "Scams steer you to a link they control. Type the address of the real site yourself.",
      /\b(click|tap|follow|visit|open)\b (on )?(the |this )?(link|button|url)\b.{0,15}\b(below|above|provided|attached|beneath)\b|\bclick (here|the link|the button|below) (to|and) (verify|confirm|log ?in|sign ?in|update|restore|unlock|claim|secure|review|validate|reactivate)\b/i),
    rule("account-closure-threat", 18, "Threatens your account will be closed or suspended",
      "Threats to close or suspend your account are meant to rush you. Check the account by opening the site yourself.",
      re("i")`\b(account|mailbox|profile|card|membership|access)\b.{0,30}\b(will|may|shall
          |is going to) (be )?(permanently )?(closed|suspended|terminated|deactivated|disabled|deleted|locked|blocked
          |restricted|frozen)\b
        |\b(suspend|terminate|deactivate|disable|lock|restrict|freeze)\b (your|the) (account|mailbox|card|access)\b`),
    rule("mailbox-password-expiry", 18, "Mailbox-full, password-expiry, or secure-message lure",
      "Mailbox-full, password-expiry and secure-message notices are classic credential-phishing lures. Check in your mail program's own settings.",
      re("i")`\b(mailbox|inbox|email storage|e-?mail quota) (is )?(almost |nearly )?(full|exceeded
          |over (the )?(limit|quota)|at capacity)\b
        |\bpassword (is )?(expir(es|ed|ing)|will expire)\b
        |\b(you have|there (is|are)) (a |\d{1,3} )?(new )?(secure|encrypted|pending|undelivered|held
          |quarantined) (message|messages|e-?mails?|document|fax|voicemail)s?\b
        |\b(incoming|pending) (messages?|mails?) (are |were |have been )?(held|on hold|suspended|blocked|pending)\b
        |\b(you have|you've got|there is) (a |\d{1,3} )?new (voicemail|voice message|fax)s?\b.{0,80}\b(html?|attachment
          |attached|sign ?in|log ?in|listen)\b`),
    rule("reply-credential-harvest", 20, "Asks you to reply with account or login details",
      "No real service asks you to reply with your login or account details. Do not send them.",
      /\b(reply|respond|send|email|write back)\b.{0,30}\b(with|us|me)\b.{0,20}\b(your )?(username|user name|login|password|passcode|pin|credentials|account (number|details|info)|card (number|details)|security (code|questions?)|sign-?in details|login details)\b/i),
    rule("account-problem-notice", 16, "Claims suspicious activity or an account problem",
      "Claims of suspicious activity are used to scare you onto a fake page. Check your account through the official app.",
      re("i")`\b(unusual|suspicious|unauthori[sz]ed|irregular|strange|fraudulent|unrecogni[sz]ed) (activity|sign-?in
          |login|log-?in|access|transaction|charges?|attempts?|purchases?)\b
        |\b(problem|issue) with your (account|payment|billing|card|order)\b
        |\b(your )?account (has been|was|is) (compromised|locked|limited|restricted|flagged|on hold)\b`),
    rule("signin-to-verify", 16, "Sign-in request tied to verifying or restoring access",
      "Being asked to sign in to verify or restore access is how fake sign-in pages get passwords. Use the app or a bookmark.",
      /\b(sign ?in|log ?in|login)\b.{0,40}\b(to|and) (verify|confirm|restore|unlock|reactivate|re-?activate|secure|validate|avoid|keep|prevent)\b/i),
    rule("action-required-notice", 12, "“Action required” / security-notice framing",
      "“Action required” framing creates alarm. Check whether anything is really required in your account.",
      /\b((?<!\bno )action (required|needed)|immediate action|urgent action|important (security )?(notice|alert)|security (alert|notice|warning)|final (warning|reminder)|attention required|response required)\b/i),
    rule("confirm-identity-documents", 16, "Asks you to prove identity or send ID documents",
      "ID documents sent by message enable identity theft. Provide them only through a channel you reached yourself.",
      re("i")`\b(send|upload|provide|submit|attach|email
          |share)\b.{0,30}\b(a |your |the )?(copy of |photo of |picture of |scan of )?(your )?(passport
          |driver'?s licen[cs]e|drivers licen[cs]e|government[- ]issued id|photo id|id card|national id|identity card
          |health card|selfie (with|holding)|sin card|social security card|proof of (identity|address))\b
        |\b(prove|confirm|verify) your identity\b`),
    rule("restore-service-lure", 14, "Suspended-service / restore-your-account lure",
      "Claims that a service was suspended with a link to restore it lead to fake pages. Check in the app.",
      /\b(restore|reactivate|re-?activate|unlock|unfreeze|reinstate|regain access to) (your )?(account|access|service|mailbox|card|subscription|membership|profile)\b|\b(service|account|subscription|membership) (has been |is |was )?(suspended|deactivated|interrupted|disabled)\b/i),
    rule("failure-to-comply", 20, "“Failure to verify” consequence threat",
      "Threatened consequences for not verifying are pressure, not policy. Check independently.",
      /\b(failure|failing|fail) to (verify|confirm|comply|respond|update|act|complete|validate)\b|\bif (you )?(do not|don'?t|fail to) (verify|confirm|respond|update|act|comply|validate)\b.{0,60}\b(within|your account|will be|may be)\b/i),
    rule("password-reset-wasnt-you", 12, "Password-reset / “wasn’t you?” lure",
      "“Wasn't you?” notices with a link copy real security mails to get you to a fake page. Check your account in the app.",
      re("i")`\b(wasn'?t you|wasn’t you|was(n'?t| not) (this|it) you|not you\?
          |didn'?t (request|make|authori[sz]e) (this|the|a) (change|request|reset|purchase|sign-?in|login))\b
        |\bpassword (reset|change) (request(ed)?|code|link)\b.{0,80}\b(if (this was not|it wasn'?t|you did not)
          |secure your account|cancel)\b`),
    rule("claim-free-money", 18, "Claim free cash / voucher / bonus lure",
      "Free money, vouchers and bonuses waiting to be claimed are bait for fees or personal data. Ignore them.",
      re("i")`\bclaim (your |a |the )?(free |bonus |cash |exclusive )?(\$\d{1,6}|cash|money|voucher|gift ?card|bonus
          |reward|payout|stimulus|refund|prize|funds)\b
        |\b(free|unclaimed|pending) (cash|money|\$\d{1,6}|voucher|gift ?card|payout|refund|funds)\b.{0,60}\b(claim
          |collect|redeem|click|link|waiting)\b`),
    rule("text-to-claim-code", 16, "“Text CLAIM to …” / call-to-claim instruction",
      "Texting a keyword or calling to claim a prize signs you up for charges or a scam call. Do not reply.",
      /\b(text|txt|sms|reply|send) ["“”']?(claim|win|prize|gift|bonus|cash|reward|free)["“”']? to \+?\d{3,11}\b|\b(call|dial|ring)\b.{0,30}\b(to|and) (claim|collect|receive|redeem) (your |the |a )?(prize|reward|gift|winnings|cash|money|voucher|bonus|jackpot)\b/i),
    rule("loan-preapproved-fee", 18, "Pre-approved loan that needs a fee first",
      "Lenders take fees from the loan, not before it. A loan that needs a payment first is a scam.",
      re("i")`\b(pre-?approved|guaranteed approval|instant approval
          |approved for) (a |an |for a |your )?(personal |business )?(loan|credit|line of credit|financing
          |mortgage)\b.{0,150}\b(fee|deposit|insurance|pay|payment|charge|gift cards?)\b
        |\b(loan|credit)\b.{0,60}\b(processing|insurance|upfront|approval|release|activation) (fee|deposit|payment
          |charge)\b`),
    rule("lie-to-bank-coaching", 28, "Coaches you what to tell the bank",
      "Being told what to say to the bank is how scammers get past staff who would stop the payment. Tell the bank the truth.",
      re("i")`\b(tell|say to|inform)\b (them|the bank|the teller|the cashier|bank staff|the staff|the clerk
          |anyone who asks|your bank)\b.{0,60}\b(it'?s|it is|that (it'?s|you'?re|it is|you are)|you'?re
          |you are)\b.{0,40}\b(for|a) (a )?(gift|renovation|family|friend|relative|home|car|vacation|personal|present
          |birthday)\b
        |\bif (the )?(bank|teller|cashier|they) (asks?|questions?)\b.{0,60}\b(say|tell|just say)\b`),
    rule("dont-tell-cashier-bank", 24, "“Don’t tell the cashier / bank / family”",
      "Being told to hide the purpose from the cashier or bank is a scammer removing the people who would warn you.",
      /\b(do not|don'?t|don’t|never)\b (tell|inform|mention (it |this )?to) (the )?(cashier|teller|bank|bank staff|store (clerk|staff|employee)|clerk|anyone at the (bank|store))\b|\bdon'?t (tell|mention)\b.{0,20}\b(cashier|teller|store clerk)\b/i),
    rule("seed-phrase-request", 34, "Asks for your seed phrase / private key",
      "A seed phrase or private key is the wallet itself. Anyone who asks for it is stealing it.",
      re("i")`\b(enter|type|paste|submit|input|provide|import|send us|send me|give us|give me)\b.{0,30}\b(seed|recovery
          |secret|mnemonic|backup) (phrase|words)\b
        |\b(seed|recovery|secret|mnemonic) (phrase|words)\b.{0,60}\b(to|and) (validate|sync|restore|verify|unlock|claim
          |connect|secure|recover|import|migrate|activate|rectify)\b
        |\b(12|24|twelve|twenty-four)[- ]words? (phrase|seed|recovery)\b
        |\b(enter|share|send|provide|type|paste|import)\b.{0,30}\bprivate keys?\b`),
    rule("callback-renewal", 22, "Callback renewal/refund — call to cancel",
      "Calling the number on a renewal notice to cancel reaches the scammer, who then asks for remote access. Check your account directly.",
      re("i")`\b(renew(al|ed)?|subscription|auto-?debit|charged|deducted|invoice
          |order)\b.{0,150}(\b(call|contact|dial|phone)\b.{0,40}\b(cancel|refund|dispute|stop|reverse)\b
          |\b(to|and) (cancel|get a refund|dispute)\b.{0,60}\b(call|dial|phone)\b)
        |\b(to|if you wish to|if you want to|in order to) (cancel|get a refund|stop (the|this) (charge|renewal|payment)
          |dispute)\b.{0,60}\b(call|dial|phone|contact)\b.{0,20}(\+?1?[ .(-]{0,3}\d{3}|\btoll|\bus at
          |\bour (billing|support))`),
    rule("callback-generic", 12, "“Call us back at this number” pressure",
      "A number in the message may reach the scammer. Call the number on your card, bill or the official site.",
      /\b(call|contact|phone|dial|ring)\b (us|me|our (team|office|department|agent|helpline|hotline)|the (number|agent|officer|helpline|hotline))\b.{0,30}(\+?1?[ .(-]{0,3}\d{3}[ .)-]{0,3}\d{3}[ .-]{0,3}\d{4}|\bback\b|\bimmediately\b|\burgently\b|\basap\b|\btoll[- ]free\b)/i),
    rule("broken-phone-new-number", 26, "Broken-phone / new-number family ask",
      "“Hi Mum, my phone broke, this is my new number” followed by a money ask is a widespread scam. Call the old number first.",
      re("i")`\b(new (phone |cell |mobile )?number|my (old )?phone (is |got |was )?(broken|broke|lost|stolen|smashed
          |damaged)|lost my phone|dropped my phone|broke my phone|phone (broke|died|is broken|got damaged)
          |texting from a (friend'?s|new) (phone|number))\b.{0,150}\b(money|pay (a |an |the |my |this |for )
          |bill (for|of|that|is)|transfer|payment|invoice|e-?transfer|\$\s?\d|cash|loan|lend|borrow
          |send (me |us )?(some |the )?(money|cash|funds|\$|payment|e-?transfer))`),
    rule("fake-captcha-clickfix", 28, "Fake CAPTCHA that tells you to press/paste/run",
      "No real CAPTCHA asks you to press keys, paste or run anything. Close the page.",
      re("i")`\b(captcha|i'?m not a robot|i am not a robot|not a robot|human verification
          |(verify|confirm|prove|show) (that )?(you are|you['’]?re) (a )?(human|not a robot)|robot verification
          |cloudflare verification|verification steps?)\b.{0,150}(\b(press|hold|paste|run|terminal|powershell|command)\b
          |\bwin(dows)? ?(key)? ?\+ ?r\b|\bctrl ?\+ ?v\b)`),
    rule("terminal-paste-command", 24, "Open Terminal / Run and paste a command",
      "Pasting a command from a message into Terminal or Run gives it full control. Do not do it.",
      re("i")`\b(open|launch|start)\b (the |a )?(terminal|command prompt|cmd|powershell|run (dialog|box)
          |windows terminal|console)\b.{0,100}\b(paste|type|copy|enter|run)\b
        |\b(copy|paste)\b.{0,40}\b(this|the|following) (command|code|script|line)\b.{0,60}\b(terminal|powershell
          |command prompt|cmd|run|enter)\b`),
    rule("task-topup", 26, "Task scam: top up to unlock commissions",
      "Having to top up your account to unlock commissions is a task scam; the balance never comes out. Stop paying.",
      re("i")`\b(top ?up|top-up|recharge|deposit)\b.{0,60}\b(to (unlock|release|withdraw|complete|continue|receive|get)
          |before (you can )?(withdraw|continue|unlock))\b.{0,60}\b(commissions?|earnings|tasks?|orders?|balance|account
          |salary|profits?)\b
        |\b(negative balance|combination (order|task)|lucky order|premium (order|task)|golden egg)\b`),
    rule("money-mule-forward", 34, "Money-mule: receive payments and forward them",
      "Receiving money into your account and passing it on is money laundering, even when it is called a job. Refuse it.",
      re("i")`\b(receive|accept|process|collect)\b.{0,40}\b(payments?|funds|money|transfers?|deposits?)\b.{0,80}\b(into
          |in|to|on|through) your (personal |own )?(bank )?account\b.{0,100}\b(forward|send|transfer|wire|withdraw)\b
        |\bkeep (a |\d{1,2} ?% |your )?(commission|cut|percentage|fee)\b.{0,40}\b(and|then) (send|forward|transfer
          |wire)\b
        |\buse your (bank )?account to (receive|accept|process)\b
        |\b(payment|financial|fund|transfer) (processing )?(agent|representative
          |coordinator)\b.{0,100}\b(your (bank )?account|commission|\d{1,2} ?%)\b`),
    rule("marketplace-payment-pending", 26, "Marketplace “payment pending” release trick",
      "A buyer's payment that is pending until you pay a fee or upgrade does not exist. Sell only for money you can see in your own account.",
      re("i")`\b(payment|funds|money|transfer)\b.{0,30}\b(pending|on hold|held|in escrow)\b.{0,100}\b(until|unless
          |before)\b.{0,60}\b(you (pay|upgrade|send|provide|confirm|click|scan|verify)
          |(the|a) (fee|upgrade|shipping fee|insurance)|(upgrade|business|premium) account)\b
        |\b(buyer|seller|marketplace|kijiji|craigslist|offerup)\b.{0,100}\b(payment|funds|money)\b.{0,40}\b(pending
          |on hold|held|in escrow)\b.{0,80}\b(fee|upgrade|pay|insurance|shipping)\b`),
    rule("qr-receive-payment", 26, "Scan a QR code to “receive” payment",
      "You never scan a code to receive money; scanning one sends money or opens a fake page. Refuse it.",
      /\b(scan|use)\b.{0,30}\bqr ?(code)?\b.{0,60}\b(receive|accept|get|collect|claim)\b.{0,30}\b(payment|money|funds|deposit|refund|e-?transfer)\b|\b(receive|accept|collect|claim)\b.{0,30}\b(payment|money|funds|refund)\b.{0,40}\b(scan|qr)\b/i),
    rule("wallet-validate-approve", 24, "Wallet validate/sync/connect-to-claim",
      "Connecting or validating a wallet to claim something signs away your funds. Ignore airdrops and claims you did not expect.",
      re("i")`\b(validate|sync|synchroni[sz]e|connect|rectify|verify|link|migrate|whitelist
          |approve)\b.{0,20}\b(your )?(crypto |web3 |metamask |trust |coinbase |ledger |trezor |phantom )?wallet\b.{0,80}\b(claim|airdrop|reward|receive|unlock|withdraw|tokens?|nft|migrat\w{0,5}|compensation|restore)\b
        |\b(airdrop|claim)\b.{0,60}\b(connect|link|validate|sync) (your )?wallet\b`),
    rule("gold-cash-courier", 26, "Buy gold / hand cash to a courier",
      "No bank, agency or police force sends a courier for your cash or gold. Do not hand anything over.",
      re("i")`\b(buy|purchase|withdraw|convert)\b.{0,40}\b(gold|bars|bullion|silver|cash)\b.{0,100}\b(courier
          |(agent|officer|driver|messenger|someone) (will|to|can|is going to) (come|pick (it |them )?up|collect)
          |hand (it |them )?over|for safe ?keeping)\b
        |\b(courier|agent|officer|driver|messenger)\b.{0,40}\b(pick up|collect
          |come (to your (house|home|door)|by))\b.{0,60}\b(cash|gold|money|envelope)\b`),
    rule("cash-in-mail", 24, "Put cash in the mail / a magazine / a book",
      "Asking for cash hidden in a book, magazine or box is a scam that avoids bank checks. Never mail cash.",
      re("i")`\b(put|place|hide|wrap|send|mail|ship|pack)\b.{0,30}\b(the )?(cash|money|bills|banknotes
          |notes)\b.{0,60}\b(in|inside|between|within) (a |an |the )?(envelope|magazine|book|box|package|parcel|pages
          |shoebox)\b
        |\b(cash|money|bills) (in|inside|between) (the pages of )?(a |an )?(magazine|book|shoebox)\b`),
    rule("sin-ssn-suspended", 24, "SIN/SSN suspended or linked to a crime",
      "Social insurance and security numbers are never suspended or linked to crimes by phone. Hang up and call the agency yourself.",
      /\b(sin|ssn|social (insurance|security) (number|card)|social security)\b.{0,60}\b(suspended|blocked|frozen|compromised|linked to|used in|involved in|flagged|deactivated|cancel+ed)\b/i),
    rule("email-bombing-helpdesk", 24, "Email-bombing then “IT will fix it”",
      "A sudden flood of junk mail followed by an IT call offering to fix it is an intrusion tactic. Call your IT team on a known number.",
      re("i")`\b(spam|junk|flood of|lots of|hundreds of|thousands of|unwanted|a surge of) (emails?|messages?|mails?
          |newsletters|sign-?ups|subscriptions)\b.{0,150}\b((it|i\.t\.) (team|support|department|desk|staff|help ?desk)
          |help ?desk|tech(nical)? (support|team)|quick assist|anydesk|teams call
          |(we|i) can (fix|stop|block|filter) (it|this|them))\b`),
    rule("quick-assist-code", 22, "Quick Assist / remote-access code request",
      "A remote-access code lets the caller control your computer. Never read one out to someone who contacted you.",
      re("i")`\b(quick ?assist|remote (assistance|access|support|desktop|session|control)|screen ?connect|anydesk
          |teamviewer|zoho assist|splashtop|gotoassist)\b.{0,100}\b(give|tell|read|share|send|provide|enter
          |type)\b.{0,20}\b(me |us )?(the |your |that )?(code|id|pin|session key|\d-digit code)\b
        |\b(share|give|read|tell)\b.{0,20}\b(me |us )?(the |your )?(security|session|connection|6-digit
          |access) code\b.{0,40}\b(connect|remote|screen|assist|access)\b`),
    rule("oauth-scopes", 20, "Broad app permissions (read mail / files)",
      "An app that wants to read and send your mail or files can act as you. Grant it only if you know exactly what it is.",
      re("i")`\b(read|access|manage|send|full access to|modify|delete)\b (and (send|write|manage
          |modify) )?(all )?(your )?(mail|emails|e-?mail|inbox|files|contacts|calendar|documents|onedrive|drive
          |mailbox)\b.{0,80}\b(permissions?|consent|allow|grant|offline access)\b
        |\b(mail\.read|mail\.send|mail\.readwrite|files\.read(write)?(\.all)?|offline_access|contacts\.read)\b`),
    rule("meeting-device-code", 24, "Enter a code to join the meeting",
      "Real meetings never ask you to enter a code on a sign-in page to join. That code signs the attacker in as you.",
      re("i")`\b(meeting|webinar|call|teams|zoom|conference)\b.{0,80}\b(enter|type|input
          |use) (the |this )?(following )?(code|device code|pin)\b.{0,60}\b(join|access|microsoft\.com|devicelogin
          |sign in|verify)\b
        |\b(meeting|webinar|teams|zoom|conference)\b.{0,80}\b(microsoft\.com\/devicelogin|aka\.ms\/devicelogin
          |devicelogin|google\.com\/device)\b.{0,40}\b(enter|type|input)\b
        |\bto join\b.{0,40}\b(meeting|call)\b.{0,60}\b(enter|type) (the |this )?code\b.{0,30}\b(microsoft\.com
          |devicelogin|aka\.ms|google\.com\/device|sign in)\b`),
    rule("sim-swap-code-relay", 24, "SIM-swap / relay-the-code request",
      "Codes from your carrier or bank that someone asks you to pass on let them take over your number. Never relay them.",
      re("i")`\b(sim (card )?(swap|swapped|port|ported|upgrade|activation|replacement)|port (out|your number)
          |esim (activation|transfer)|number (transfer|porting))\b.{0,100}\b(code|pin|otp|confirm|text|sms)\b
        |\b(carrier|rogers|bell|telus|verizon|at&t|t-mobile|fido|koodo)\b.{0,60}\b(read|send|give|tell
          |forward)\b.{0,20}\b(me |us )?(the )?(code|pin|otp)\b
        |\b(forward|relay|read|pass) (me |us )?(the )?(code|pin|otp) (you|that) (just )?(got|received|receive)\b`),
    rule("messaging-support-pin", 24, "Messaging-app “support” asking for PIN/code",
      "Messaging apps never ask for your registration code or PIN in a chat. Whoever asks wants your account.",
      re("i")`\b(whatsapp|telegram|signal|instagram|facebook|messenger|snapchat|tiktok|discord)\b.{0,40}\b(support|team
          |security|help ?desk|verification)\b.{0,80}\b(code|pin|otp|6-digit|six-digit)\b.{0,40}\b(send|share|forward
          |tell|reply|give|confirm)\b
        |\b(send|share|forward|give)\b.{0,20}\b(me |us )?(the )?(6-digit|six-digit|whatsapp|telegram|verification) (code
          |pin)\b.{0,60}\b(accident|mistake|wrong|sent to you)\b
        |\b(sent|texted) (you|to your (phone|number)) (a |my |the )?(code|pin|6-digit code) by (mistake|accident)\b`),
    rule("refund-overpayment", 24, "“We refunded too much — send back the difference”",
      "An over-refund you must send back is staged, often on screen during remote access. No money arrived; check your own account.",
      re("i")`\b(refund(ed)?|reimburse(d|ment)?|credited|deposited|transferred|sent)\b.{0,60}\b(too much|extra|more than
          |excess|by mistake|in error|by accident|accidentally|wrong amount|additional zero|extra zero)\b.{0,120}\b(send
          |return|pay|wire|transfer|refund|give)\b.{0,30}\b(back|difference|excess|extra|remainder|overpayment)\b`),
    rule("login-bank-while-connected", 26, "Log in to your bank while they watch/connect",
      "Logging in to your bank while a stranger watches or controls your screen hands them your account. End the session.",
      re("i")`\b(log ?in(to)?|sign ?in(to)?|access|open)\b.{0,20}\b(your )?(online )?(bank|banking
          |bank account)\b.{0,80}\b(while (i|we|i'?m|we'?re) (connected|watch|watching|on the line|on the call|check
          |guide)|so (i|we) can (see|verify|check|process|send|transfer|refund)
          |(i|we) (will|can) (see|watch|guide you|help you)|share (your )?screen)\b`),
    rule("isolation-dont-tell-family", 20, "Isolation: don’t tell family or your bank",
      "Being told to keep it from family or your bank cuts you off from the people who would spot the scam. Tell them.",
      /\b(do not|don'?t|don’t|never|must not)\b (tell|inform|talk to|speak to|discuss (this |it )?with|involve) (your |anyone in your )?(family|wife|husband|kids|children|son|daughter|relatives|spouse|partner|bank)\b/i),
    rule("secret-investigation", 22, "“Secret investigation” — tell no one",
      "Police and banks do not recruit you into secret investigations. Hang up and call them yourself.",
      /\b(confidential|secret|covert|undercover|sealed) (investigation|operation|case|inquiry|probe)\b|\b(investigation|inquiry|probe|this case|the case)\b.{0,60}\b(do not|don'?t|must not|cannot) (tell|discuss|share|disclose|inform|talk)\b|\b(gag order|non-disclosure order)\b/i),
    rule("grant-money-fee", 22, "Government grant that needs a fee or claim link",
      "Government grants do not arrive by surprise or need a fee or link. Look them up on the official site.",
      re("i")`\b(government|federal|free|covid|relief|stimulus|economic) (grant|funding|assistance|relief payment
          |benefit|money)\b.{0,120}\b(fee|processing|delivery|clearance|claim|link|click|pay|deposit|gift cards?)\b
        |\byou (have been|are|were) (approved|eligible|selected) for (a |an )?(\$?\d[\d,]{0,9} )?(grant
          |government grant)\b`),
    rule("inheritance-unclaimed", 22, "Inheritance / unclaimed-funds story",
      "A stranger's inheritance or unclaimed fortune meant for you leads to fees and stolen identity. Ignore it.",
      re("i")`\b(inheritance|unclaimed (funds|money|assets|property|estate)|next of kin
          |late (client|husband|father|uncle)|deceased (client|relative|customer)|estate of the late
          |dormant account)\b.{0,150}(\$\s?\d|\b(usd|million|funds|claim (the|your|this|it)|transfer (the|of|it)
          |share of)\b|\d ?%|\bpercent)`),
    rule("charity-disaster-pressure", 18, "Disaster/charity donation by gift card, crypto, or wire",
      "Real charities do not ask for gift cards, crypto or wires. Give through the charity's own website.",
      /\b(donate|donation|donations|charity|relief fund|victims|orphans|disaster|earthquake|flood|hurricane|wildfire)\b.{0,100}\b(gift cards?|bitcoin|crypto|wire|western union|usdt|cash app|zelle|venmo)\b/i),
    rule("review-extortion", 24, "Pay or we post negative reviews",
      "Threats of bad reviews unless you pay are extortion. Report them to the review platform.",
      /\b(negative|bad|1-star|one-star|fake) (reviews?|ratings?)\b.{0,100}\b(unless|pay|\$|bitcoin)\b|\b(pay|send)\b.{0,60}\b(or|otherwise) (we|i) (will )?(post|leave|write|publish)\b.{0,30}\b(reviews?|ratings?)\b/i),
    rule("data-publish-extortion", 26, "“We have your data — pay or we publish”",
      "Claims of stolen data with a payment demand are extortion, and often bluffs. Report it and do not pay.",
      re("i")`\b(we|i) have (your|all your|access to your|stolen your|downloaded your|copied your)\b.{0,40}\b(data|files
          |database|records|customer (data|list)|documents|information|emails|photos)\b.{0,150}\b(pay|bitcoin|btc|monero
          |publish|leak|release|sell|expose|dark ?web)\b
        |\b(publish|leak|release|sell|expose)\b.{0,40}\b(your|the) (data|files|database|records|documents
          |information)\b.{0,60}\b(unless|if you (don'?t|do not)|pay)\b`),
    rule("reshipping-job", 24, "Reshipping job: receive and re-send packages",
      "Receiving and re-shipping parcels from home moves stolen goods. Refuse the job.",
      re("i")`\b(receive|accept|inspect|repackage|re-?package|relabel|re-?ship|reship)\b.{0,40}\b(packages?|parcels?
          |shipments?|goods|merchandise)\b.{0,120}\b(ship|send|forward|mail)\b.{0,40}\b(them|it|to|on|out|abroad
          |overseas)\b.{0,120}\b(paid|pay|salary|per (package|parcel)|\$|earn|job|position|work from home)\b
        |\b(package|parcel|shipping|logistics) (inspector|handler|coordinator|agent|assistant)\b.{0,100}\b(home|remote
          |from your (home|address)|per (package|parcel))\b`),
    rule("crypto-doubler-celebrity", 24, "Crypto doubler / celebrity giveaway",
      "Nobody doubles crypto you send, and celebrity giveaways are fake. Whatever you send is gone.",
      /\b(send|deposit|transfer)\b.{0,40}\b(btc|bitcoin|eth|ethereum|crypto|usdt|doge)\b.{0,80}\b(double|doubled|twice|2x|multiply)\b|\b(elon|musk|tesla|spacex|bezos|saylor|vitalik)\b.{0,80}\b(giveaway|give away|doubl\w{0,4}|free (btc|bitcoin|eth|crypto))\b|\bcrypto giveaway\b/i),
    rule("recovery-authority-impersonation", 24, "Fake authority/lawyer offering fund recovery",
      "Police, regulators and lawyers who offer to recover lost money for a fee are impostors. Contact the agency yourself.",
      re("i")`\b(fbi|interpol|ftc|fca|rcmp|police|lawyer|attorney|law firm|solicitor|legal (team|department)|regulator
          |licensed|certified|accredited|cyber ?crime (unit|division)|government (agency|department)
          |court)\b.{0,150}\b(recover(ed|y)?|retrieve|reclaim|compensat\w{0,6})\b.{0,40}\b(your )?(lost |stolen )?(funds
          |money|crypto|bitcoin|investment|losses|assets)\b`),
    rule("calendar-invite-lure", 16, "Calendar/meeting invite carrying code, call, or download",
      "Invites can carry phishing links, callback numbers or downloads. Check the organiser before acting on one.",
      re("i")`\b(calendar|meeting|event) (invite|invitation|request)\b.{0,150}\b(enter (the |this )?code
          |call (this|the) number|download|install|voicemail|\.exe|\.msi)\b
        |\b(invited you to|has invited you|you'?ve been invited)\b.{0,100}\b(enter (the )?code|download|install
          |call (this|the) number|\.exe|\.msi)\b`),
    rule("reply-y-click", 18, "“Reply Y, then click the link”",
      "Replying Y makes a text's link clickable and confirms your number is live. Do not reply.",
      /\b(reply|respond|text|answer) (with )?["“”']?(y|yes|1)["“”']?\b.{0,100}\b(click|tap|open|reopen|activate|access|link|restart)\b|\b(reply|text) ["“”']?y\b/i),
    rule("bulk-employee-data", 24, "Request for all employees’ T4/W-2 or payroll data",
      "Requests for every employee's tax forms or payroll data feed identity theft. Confirm in person before sending.",
      re("i")`\b(send|email|forward|provide|share|compile|export|need|prepare|attach)\b.{0,40}\b(all|every|entire|full
          |complete|list of)\b.{0,20}\b(employees?|staff|workers?|personnel)('s|’s|s'|s’)?\b.{0,40}\b(t4s?|w-?2s?
          |payroll (data|records|report|summary|register)|ssns?|tax forms?|salary (data|details|report)
          |social security numbers?|personal (data|information|details)|direct deposit)\b
        |\b(send|email|forward|provide|share|need)\b.{0,30}\b(w-?2|t4)s? (for|of) (all|every|each|our) (employees?
          |staff)\b`),
    rule("giftcard-scratch-codes", 22, "Buy gift cards, scratch, and send the codes",
      "Scratching gift cards and sending the codes hands over the money instantly. No real business or agency asks for it.",
      re("i")`\bscratch(ed)? (off )?(the )?(back|silver|strip|panel|card|pin|code)\b
        |\b(gift ?cards?|steam cards?|apple cards?|google play cards?|itunes cards?|ebay cards?)\b.{0,100}\b(send|text
          |email|share|photo|picture|pic|read)\b.{0,30}\b(codes?|pins?|numbers|back)\b
        |\b(photo|picture|pic) of the (back|codes?) of the (gift )?cards?\b`),
    rule("bank-audit-frozen-subsidiary", 20, "“Our bank is audited/frozen — pay our subsidiary”",
      "“Our account is under audit, pay our other company” is a payment-redirection story. Call the vendor on a known number.",
      re("i")`\b(bank|bank account|account)\b.{0,40}\b(under audit|audited|being audited|frozen|on hold|under review
          |blocked|restricted)\b.{0,150}\b(pay|payment|remit|send|wire|transfer)\b.{0,60}\b(subsidiary|sister company
          |affiliate|alternate|alternative|other|partner|branch|our (uk|us|hong kong|dubai|overseas))\b`),
    rule("split-payment-instruction", 16, "Split the payment into parts",
      "Splitting a payment into smaller parts is used to slip under bank checks. Ask why.",
      re("i")`\b(split|divide|break)\b.{0,20}\b(the )?(payment|amount|transfer|wire|invoice|sum|funds
          |total)\b.{0,30}\b(into|in|across|between) (two|three|four|2|3|4|several|multiple|smaller)\b
        |\b(send|pay|wire|transfer)\b.{0,30}\b(in|as) (two|three|2|3|several|multiple) (separate |smaller )?(payments
          |transfers|parts|installments|instalments|amounts|wires)\b`),
    rule("void-cheque-bank-change", 14, "Void cheque attached for new bank details",
      "A void cheque sent to change bank details can be forged. Confirm the change by phone.",
      /\bvoid(ed)? (cheque|check|specimen)\b|\b(cheque|check) (marked |stamped )?void\b|\bdirect deposit form\b.{0,60}\b(new|updated|change)\b/i),
    rule("coach-investing-app", 20, "“I’ll coach you” investing / trading-app download",
      "A new friend who offers to coach you on a trading app they pick is running an investment scam. Use only registered firms you find yourself.",
      re("i")`\b(i'?ll|i will|let me|i can) (coach|guide|teach|mentor|show|help) you\b.{0,100}\b(invest|investing
          |trading|trade|crypto|bitcoin|forex|stocks?|gold)\b
        |\b(invest\w{0,3}|trading|crypto|forex|stocks?)\b.{0,100}\b(i'?ll|i will|let me|i can) (coach|guide|teach|mentor
          |show|help) you\b
        |\b(download|install|register on|sign up (on|for)|open an account on)\b.{0,40}\b(this |the |our |my )?(trading
          |investment|investing|crypto|exchange|forex) (app|platform|site|application)\b`),
    rule("marketplace-upgrade-pet-fee", 18, "Pay to upgrade account / pet shipping-fee trick",
      "Fees to upgrade an account to receive money, or to ship a pet, are invented. Walk away.",
      re("i")`\bupgrade (your |to a )?(business |premium |merchant |seller )?(zelle|paypal|cash ?app|venmo
          |account)\b.{0,80}\b(to|before) (receive|accept|release|get) (the |your |this )?(payment|money|funds)\b
        |\b(puppy|puppies|kitten|kittens|pet|dog|cat)\b.{0,120}\b(shipping|delivery|transport|crate|insurance
          |vaccination|quarantine|pet nanny|airline) (fee|cost|charge|payment)s?\b`),
    rule("customs-address-package", 16, "Customs fee / confirm-address package lure",
      "Messages about a held parcel that needs a fee or an address check lead to fake payment pages. Track it on the carrier's own site.",
      /\b(package|parcel|shipment|delivery|item)\b.{0,80}\b(customs|held at|on hold|undeliverable|could not be delivered|couldn'?t be delivered|unable to deliver|failed delivery|returned to sender)\b.{0,100}\b(confirm|update|verify|pay|fee|address|click|link)\b/i),
    rule("jury-duty-licence-threat", 22, "Missed jury duty / licence-suspension fine",
      "Courts and licensing offices do not collect fines by phone or text link. Look up the office yourself.",
      re("i")`\b(jury duty|juror|failure to appear|missed (a |your )?(court|jury)|bench warrant)\b.{0,150}\b(fine|pay
          |warrant|arrest|penalty|fee)\b
        |\b(driver'?s|drivers|driving|vehicle) (licen[cs]e|registration)\b.{0,40}\b(suspend\w{0,4}|revoked|cancel+ed
          |points)\b.{0,100}\b(fine|pay|penalty|unpaid|outstanding|ticket|toll)\b
        |\b(unpaid|outstanding) (traffic|parking|speeding) (ticket|fine|violation)s?\b`),
    rule("benefit-etransfer-claim", 20, "Benefit / tax-refund / e-Transfer claim by link",
      "Benefits and tax refunds are not claimed through a text or e-mail link. Sign in to the agency's site yourself.",
      re("i")`\b(benefit|rebate|tax refund|gst|hst|carbon rebate|ccb|climate action|stimulus|cra
          |canada revenue)\b.{0,60}\b(pending|waiting|available|ready|unclaimed|on hold|has been sent
          |issued)\b.{0,100}\b(claim|accept|deposit|click|link|https?:|www\.|select your bank|verify)\b
        |\b(e-?transfer|interac)\b.{0,60}\b(refund|benefit|cra|canada revenue|government|rebate
          |tax return)\b.{0,100}\b(claim|accept|deposit|click|link|select your bank)\b`),
    rule("fake-interview-software", 22, "Download interview software to get the job",
      "Real employers do not need you to install special software to interview. It is malware or a setup for a fee.",
      /\b(interview|onboarding|job offer|position|hiring)\b.{0,120}\b(download|install)\b (the |this |our )?((attached|custom|special|proprietary|following|secure|interview|company|video) ){0,2}(software|app|application|client|tool|program|extension|agent|file)\b/i),
    rule("ignore-security-warning", 20, "“Ignore the security warning” instruction",
      "Being told to ignore a security warning means the warning is right. Stop.",
      re("i")`\b(ignore|dismiss|bypass|click past|skip|disregard
          |override)\b.{0,20}\b(the |any |this )?(security |browser |windows |antivirus |smartscreen |defender )?(warnings?|alerts?|pop-?ups?|prompts?)\b.{0,60}\b(safe|normal|fine|false|run anyway|continue|proceed|install|open|more info)\b
        |\b(click|select|choose) ["“”']?(more info|run anyway|keep anyway|allow anyway|open anyway|proceed anyway)\b`),
    rule("extension-install-lure", 16, "Install this browser extension lure",
      "Browser extensions from a message can read everything you type. Install only well-known ones from the official store.",
      /\b(install|add|download|enable)\b.{0,20}\b(the |this |our )?(chrome |browser |firefox |edge |free |security |required |official )?(extension|add-?on|plug-?in)\b.{0,80}\b(to (view|continue|access|watch|play|open|claim|see|protect|verify|unlock)|required)\b/i),
    rule("meeting-audio-fix-install", 20, "Meeting audio/video “fix” download",
      "A download offered to fix meeting audio or video is a known malware lure. Use the meeting app's own settings.",
      /\b(meeting|zoom|teams|call|webinar|interview)\b.{0,100}\b(audio|microphone|mic|video|camera|sound|webcam)\b.{0,60}\b(not working|issue|problem|broken|error|fix)\b.{0,100}\b(download|install|run)\b/i),
    rule("doc-share-signin", 14, "Shared-document sign-in lure",
      "A shared document that needs your password to view is a common phishing page. Open the service yourself.",
      re("i")`\b(shared (a |an )?(document|file|folder|pdf|spreadsheet|invoice)|document (has been )?shared
          |sent you (a |an )?(document|file|secure (document|file))|view (the |this )?(shared )?(document
          |file))\b.{0,100}\b(sign ?in|log ?in|login|enter your (email|password|credentials)
          |verify your (email|identity))\b
        |\b(sign ?in|log ?in)\b.{0,60}\bto (view|open|access|read|download|play|listen to|hear) (it|the|this|your)\b`),
    rule("qr-mfa-document", 16, "Scan QR to re-enrol MFA / view secure document",
      "QR codes to re-enrol sign-in protection or open a secure document lead to fake sign-in pages. Use the app you know.",
      /\b(scan|use)\b.{0,30}\bqr ?(code)?\b.{0,80}\b(mfa|2fa|multi-factor|two-factor|authenticator|re-?enrol\w{0,4}|re-?register|secure (document|message|file)|view (the )?(document|message|file)|sign (the )?document|shared document)\b/i),
    rule("compromised-friend-ask", 18, "“Locked out / lost my phone — send money or a code”",
      "A friend who is suddenly locked out and needs money or a code may be a hijacked account. Call them on their known number.",
      re("i")`\b(locked out|got hacked|been hacked|lost (access to )?my (phone|account)
          |can'?t (access|get into) my (account|bank|phone)|stuck (abroad|overseas)
          |my (card|wallet) (was |got )?(stolen|blocked|declined))\b.{0,150}\b(send (me |us )?(some |the |a )?(money
          |cash|funds|\$|code|e-?transfer)|lend|borrow|transfer|e-?transfer|gift cards?|money|code|cash)\b`),
    rule("url-structure-trick", 26, "Link hides its real destination (@, IP, brand subdomain)",
      "An @ in a link, a bare number address or a brand name used in front of another domain hides where the link goes. Do not open it.",
      re("i")`https?:\/\/[^\s/]+@[^\s/]+
        |\bhttps?:\/\/\d{1,3}(\.\d{1,3}){3}\b.{0,60}\b(log ?in|sign in|verify|pay|account)\b
        |\b(microsoft|google|apple|paypal|amazon|quickbooks|canada ?post|interac|docusign|dropbox|onedrive|sharepoint
          |okta|coinbase|binance|netflix)\.(com|ca|net)\.[a-z0-9-]+\.(com|net|org|info|xyz|top|click)\b
        |[a-z0-9-]\.onmicrosoft\.com\b.{0,70}\b(help ?desk|it support|internal|microsoft)\b`),
    rule("risky-attachment-extension", 18, "HTML/SVG/OneNote/shortcut attachment lure",
      "HTML, SVG, OneNote and shortcut files arrive as attachments to open fake sign-in pages or run code. Do not open them.",
      /(?<![^\s"'(<\[=])[\w-]{1,80}(?:[ .][\w-]{1,40}){0,3}\.(html?|shtml|svg|one|onepkg|lnk|url|mht|mhtml)\b(?![/?#])/i),
    // The xn-- label runs are bounded at the 63-character DNS label limit: an
    // unbounded run before the brand fragment is quadratic on "xn--xn--…".
    rule("homoglyph-expanded", 22, "Expanded lookalike brand domain",
      "The domain mixes a brand name with extra words or swapped characters. It is not the brand's own site.",
      re("i")`\b(interac[-_.]?(secure|verify|deposit)|canada[-_.]?post[-_.]?(delivery|tracking|secure)
          |cra[-_.]?(refund|benefit|secure)|d0cusign|dropb0x|0nedrive|sharep0int|0kta|c0inbase|bin4nce|netf1ix
          |sc0tiabank|rbc[-_.]?secure|td[-_.]?secure)\b
        |\b(microsoft|google|apple|paypal|amazon|quickbooks|intuit|shopify|docusign|dropbox|onedrive|sharepoint|okta
          |coinbase|binance|netflix|interac|canadapost)[-._](ca|canada|official|help|desk|portal|verify|secure|support
          |login|account)\.(com|net|org|info|xyz|top|click|site|online)\b
        |\bxn--[a-z0-9-]{0,59}(micros|paypa|amaz|g00g|googl|app1|apple|quickb|interac|canada|docus|coinb|netfl|scotia
          |binanc|dropb|onedriv|sharepo)[a-z0-9-]{0,59}\b`),
    rule("leetspeak-credential-words", 16, "Misspelled/leetspeak verify-account wording",
      "Digits in place of letters in words like verify or account are used to slip past filters. Treat the message as phishing.",
      /\b(v3rify|ver1fy|veri1y|verlfy|v3r1fy|verifcation|verificaton|acc0unts?|ac0unt|accaunt|acount|accout|p4ssword|passw0rd|pa55word|pasword|l0gin|log1n|s1gn[- ]?in|sign[- ]?1n|upd4te|updat3|s3curity|secur1ty|securty|supp0rt|b4nk|bank1ng|c0nfirm|conf1rm|confrim|susp3nded|suspened|w4llet)\b/i),
    rule("unicode-lookalike-letters", 14, "Lookalike Unicode letters mixed into words",
      "Letters from other alphabets that look Latin are mixed into words to imitate a name or dodge filters.",
      /[a-z][\u0400-\u04ff\u0370-\u03ff]|[\u0400-\u04ff\u0370-\u03ff][a-z]/i),
    rule("polite-grooming-ask", 12, "Polite, no-rush money/code ask",
      "A gentle, no-pressure request for money or a code can be grooming. Verify who is asking before sending anything.",
      re("i")`\b(no rush|no pressure|no hurry|whenever you (can|get a chance|have a moment)
          |when you have a (moment|minute|chance)|at your (earliest )?convenience|if it'?s not too much trouble
          |i hate to ask|could you do me a (small )?favou?r)\b.{0,120}\b(send (me |us )?(the |some |a )?(money|payment
          |\$|e-?transfer|gift cards?|codes?)|pay|transfer|buy|purchase|gift cards?|code|money|wire|e-?transfer|loan
          |lend|\$)`),
    rule("corrected-banking-resend", 16, "“Resending with corrected banking” follow-up",
      "A resent invoice with corrected banking details is a payment-redirection trick. Call the vendor on a known number.",
      /\b(resend|re-send|resending|re-sending|resubmit\w{0,3}|resent|re-sent|reissu\w{1,3})\b.{0,40}\b(corrected|updated|revised|new|amended) (bank|banking|invoice|wire|payment|remittance|account)\b|\b(corrected|updated|revised|amended) (bank|banking) (details|information|info|instructions)\b/i),
    rule("etransfer-personal-autodeposit", 16, "E-Transfer to a personal email / autodeposit",
      "A business that asks for an e-Transfer to a personal address or an autodeposit-only account may not be the business. Check before sending.",
      re("i")`\b(e-?transfer|interac|zelle)\b.{0,60}\b(to )?(my |this |the following )?(personal|private|gmail|yahoo
          |hotmail) (email|e-mail|address|account)\b
        |\b(auto-?deposit|autodeposit)\b.{0,60}\b(enabled|is on|set up|registered|no (security )?question|no password)\b
        |\bsend (the )?(e-?transfer|interac|payment)\b.{0,30}\bto [\w.+-]{1,64}@(gmail|yahoo|hotmail|outlook|icloud|aol
          |protonmail)\.`),
    rule("we-ask-details-polite", 12, "“Kindly / we just need to confirm a few details”",
      "Soft wording about confirming a few details is a common way to ask for personal or banking data. Check who is asking.",
      /\b(kindly (confirm|verify|update|provide|send|share|re-?confirm|submit)|we (just )?need (you )?to confirm|we('d| would) like to confirm|just need to (verify|confirm)|need to (verify|confirm) a few)\b.{0,60}\b(details|information|info|account|identity|payment|banking|bank)\b/i),
    rule("login-payment-path", 10, "Link leads straight to a login/payment page",
      "A link that lands on a sign-in or payment page deserves a second look. Open the site yourself.",
      /\/(login|log-in|signin|sign-in|verify|secure|payment|pay|confirm|auth|account)\b|\b(login|sign-?in|payment|verification) (page|portal|link)\b/i),
  ];

  const COMBOS = [
    combo("combo-bec-escalation", 18,
      [["urgency"], ["secrecy", "bypass-approval"], ["bec-first-time-payee", "bank-change", "bec-remit-change", "irreversible-payment"]],
      "Combination: urgency + secrecy + new/irreversible payment",
      "Rush, secrecy and a new or irreversible payment together are the shape of business e-mail compromise."),
    combo("combo-bank-change-sender", 15,
      [["bank-change", "bec-remit-change", "payroll-diversion", "corrected-banking-resend"], ["bec-reply-to", "bec-free-email-supplier", "bec-lookalike-homoglyph", "suspicious-link", "bec-thread-hijack", "homoglyph-expanded"]],
      "Combination: bank change + sender mismatch",
      "Changed bank details from a sender that does not match the usual one is payment redirection until a phone call proves otherwise."),
    combo("combo-exec-pressure", 12,
      [["exec-impersonation", "bec-exec-quick-task"], ["secrecy"], ["urgency"]],
      "Combination: executive ask + secrecy + urgency",
      "An executive's request that is both secret and urgent is the classic impersonation pattern."),
    combo("combo-deal-escalation", 15,
      [["deal-guaranteed-income", "investment-pitch"], ["deal-upfront-fee"], ["deal-scarcity", "deal-contract-pressure"]],
      "Combination: guaranteed returns + upfront fee + sign-today",
      "Guaranteed returns, a fee up front and pressure to sign now together describe a scam pitch."),
    combo("combo-prize-escalation", 20,
      [["prize-selected", "prize-fee", "claim-free-money"], ["pay-to-claim-fee", "bank-info-request", "text-to-claim-code"], ["urgency", "deal-scarcity"]],
      "Combination: prize + pay/send bank info + countdown",
      "A prize that needs a fee or your bank details before a deadline is a prize scam."),
    combo("combo-gov-giftcard", 18,
      [["gov-impersonation", "threats", "sin-ssn-suspended", "jury-duty-licence-threat", "secret-investigation"], ["irreversible-payment"]],
      "Combination: government/threat + gift-card or crypto payment",
      "No agency takes gift cards or crypto; paired with threats this is an impersonation scam."),
    combo("combo-tech-support-pressure", 14,
      [["tech-support"], ["urgency", "secrecy"]],
      "Combination: tech-support warning + pressure",
      "A virus warning that pushes you to act now or keep quiet is a tech-support scam."),
    combo("combo-crypto-guaranteed", 14,
      [["investment-pitch", "deal-guaranteed-income"], ["irreversible-payment", "deal-done-for-you", "deal-scarcity"]],
      "Combination: guaranteed returns + crypto/passive-income pitch",
      "Guaranteed returns sold with crypto, passive income or scarcity are an investment-fraud pattern."),
    combo("combo-renewal-refund", 14,
      [["fake-renewal"], ["urgency", "tech-support"]],
      "Combination: renewal/refund charge + urgent call or install",
      "A surprise renewal charge with pressure to call or install something leads to remote-access fraud."),
    combo("combo-macro-attachment", 14,
      [["malware-macro"], ["attachment-pressure", "malware-archive-lure"]],
      "Combination: enable macros + rushed/password attachment",
      "A rushed or password-protected document that asks for macros is a malware delivery."),
    combo("combo-safe-account", 16,
      [["safe-account"], ["bank-impersonation", "secrecy", "urgency"]],
      "Combination: bank impersonation + move to a safe account",
      "A bank caller who wants your money moved to a safe account is a scammer."),
    combo("combo-family-emergency", 14,
      [["family-emergency", "kidnap-ransom", "broken-phone-new-number", "compromised-friend-ask"], ["secrecy", "urgency", "irreversible-payment"]],
      "Combination: family emergency + secrecy/rush payment",
      "A loved one's emergency with secrecy or a rushed irreversible payment is the grandparent-scam pattern."),
    combo("combo-deal-pressure", 12,
      [["deal-scarcity"], ["deal-upfront-fee", "deal-contract-pressure", "deal-guaranteed-income"]],
      "Combination: limited spots + upfront fee / sign-now contract",
      "Limited spots with a fee or contract to sign now pushes money out before you can check."),
    combo("combo-fake-update-credentials", 12,
      [["malware-fake-update", "tech-support"], ["code-request", "attachment-pressure", "malware-powershell"]],
      "Combination: fake update/meeting install + password or command",
      "A fake update or support story that asks for a password, a download or a command is an intrusion attempt."),
    combo("combo-code-pressure", 12,
      [["code-request"], ["urgency", "helpdesk", "mfa-push"]],
      "Combination: code/password request + pressure",
      "A request for your code or password under pressure is account takeover."),
    combo("combo-identity-pressure", 10,
      [["oauth-consent", "bec-device-code", "mfa-push", "bec-mfa-fatigue", "oauth-scopes", "meeting-device-code"], ["urgency", "helpdesk"]],
      "Combination: sign-in approval + pressure",
      "Pressure to approve a sign-in, a code or an app is how attackers get past sign-in protection."),
    combo("combo-account-verify-link", 16,
      [["verify-account-lure", "update-account-lure", "signin-to-verify", "mailbox-password-expiry"], ["click-link-below", "login-payment-path"]],
      "Combination: verify/update account + click-the-link",
      "A request to verify or update your account through a link is credential phishing."),
    combo("combo-dear-customer-credential", 14,
      [["generic-greeting"], ["verify-account-lure", "code-request", "bank-info-request", "reply-credential-harvest", "confirm-identity-documents"]],
      "Combination: “dear customer” + credential/bank ask",
      "A mass greeting with a request for credentials or bank data is phishing."),
    combo("combo-closure-verify", 14,
      [["account-closure-threat", "failure-to-comply", "restore-service-lure"], ["verify-account-lure", "update-account-lure", "click-link-below", "signin-to-verify"]],
      "Combination: closure threat + verify-now link",
      "A closure threat with a verify-now link is the standard phishing script."),
    combo("combo-mailbox-signin", 12,
      [["mailbox-password-expiry"], ["signin-to-verify", "click-link-below", "code-request", "helpdesk"]],
      "Combination: mailbox/password lure + sign-in ask",
      "Mailbox and password notices that ask you to sign in collect mail passwords."),
    combo("combo-reply-harvest", 12,
      [["reply-credential-harvest"], ["generic-greeting", "verify-account-lure", "account-problem-notice", "urgency"]],
      "Combination: reply-with-details + account story",
      "An account story that asks you to reply with your details is harvesting them."),
    combo("combo-callback-remote", 16,
      [["callback-renewal", "callback-generic", "fake-renewal"], ["tech-support", "quick-assist-code", "login-bank-while-connected", "refund-overpayment"]],
      "Combination: callback renewal + remote access/refund trick",
      "Calling about a renewal that turns into remote access or a refund is the refund-scam script."),
    combo("combo-broken-phone-payment", 14,
      [["broken-phone-new-number", "compromised-friend-ask"], ["irreversible-payment", "etransfer-personal-autodeposit", "code-request", "urgency", "secrecy"]],
      "Combination: new number/locked out + money or code ask",
      "A new number or locked-out story followed by a money or code ask is impersonation."),
    combo("combo-captcha-command", 16,
      [["fake-captcha-clickfix", "terminal-paste-command", "meeting-audio-fix-install"], ["clickfix", "malware-powershell", "malware-fake-update", "ignore-security-warning"]],
      "Combination: fake verification/fix + run a command",
      "A fake check or fix that ends with running a command installs malware."),
    combo("combo-task-topup-crypto", 14,
      [["task-topup", "job-task"], ["irreversible-payment", "coach-investing-app", "money-mule-forward", "reshipping-job"]],
      "Combination: task/job pay + deposit, crypto, or mule work",
      "A job that needs deposits, crypto or moving money and parcels is a job scam."),
    combo("combo-marketplace-qr", 16,
      [["marketplace-payment-pending"], ["qr-receive-payment", "qr-lure", "image-fake-payment-proof", "marketplace-upgrade-pet-fee"]],
      "Combination: payment pending + QR/screenshot proof",
      "A pending payment with a QR code or screenshot as proof is a marketplace scam."),
    combo("combo-coaching-irreversible", 16,
      [["lie-to-bank-coaching", "dont-tell-cashier-bank", "isolation-dont-tell-family", "secret-investigation"], ["irreversible-payment", "gov-impersonation", "bank-impersonation", "safe-account", "gold-cash-courier", "cash-in-mail"]],
      "Combination: coaching/isolation + irreversible payment",
      "Being coached and isolated while sending an irreversible payment is a scam in progress."),
    combo("combo-email-bombing-quickassist", 16,
      [["email-bombing-helpdesk"], ["quick-assist-code", "helpdesk", "tech-support", "mfa-push", "code-request"]],
      "Combination: email bombing + IT remote-access fix",
      "A junk-mail flood followed by IT offering remote help is a known intrusion route."),
    combo("combo-wallet-seed", 14,
      [["seed-phrase-request", "wallet-validate-approve"], ["irreversible-payment", "investment-pitch", "coach-investing-app", "romance-wrong-number"]],
      "Combination: wallet validate/seed + investment or crypto ask",
      "Wallet validation or seed requests inside an investment or romance story drain the wallet."),
    combo("combo-charity-irreversible", 12,
      [["charity-disaster-pressure"], ["irreversible-payment", "urgency"]],
      "Combination: charity pressure + gift card/crypto/wire",
      "Rushed donations by gift card, crypto or wire are charity fraud."),
    combo("combo-code-relay", 14,
      [["sim-swap-code-relay", "messaging-support-pin"], ["code-request", "mfa-push", "urgency"]],
      "Combination: SIM/support story + relay the code",
      "A SIM or support story that ends with passing on a code is account takeover."),
    combo("combo-lookalike-login", 14,
      [["bec-lookalike-homoglyph", "homoglyph-expanded", "suspicious-link", "url-structure-trick", "leetspeak-credential-words", "unicode-lookalike-letters"], ["login-payment-path", "signin-to-verify", "verify-account-lure", "code-request"]],
      "Combination: lookalike domain/wording + login or payment page",
      "A lookalike name leading to a login or payment page is credential phishing."),
    combo("combo-polite-grooming-payment", 12,
      [["polite-grooming-ask", "we-ask-details-polite"], ["bank-change", "bec-remit-change", "irreversible-payment", "code-request", "bec-first-time-payee"]],
      "Combination: polite grooming + bank/payment/code ask",
      "Gentle wording around a bank change, payment or code request is still a request to verify."),
    combo("combo-grant-inheritance-fee", 14,
      [["grant-money-fee", "inheritance-unclaimed"], ["pay-to-claim-fee", "bank-info-request", "irreversible-payment"]],
      "Combination: grant/inheritance + fee or bank details",
      "A grant or inheritance that needs a fee or your bank details is advance-fee fraud."),
    combo("combo-extortion-payment", 12,
      [["review-extortion", "data-publish-extortion", "sextortion"], ["irreversible-payment", "threats", "urgency"]],
      "Combination: extortion + irreversible payment/threat",
      "Extortion with a deadline or crypto demand is meant to make you pay before thinking."),
    combo("combo-calendar-device-code", 14,
      [["calendar-invite-lure", "meeting-device-code"], ["bec-device-code", "callback-generic", "malware-fake-update", "code-request"]],
      "Combination: meeting invite + code/call/download",
      "A meeting invite that carries a sign-in code, a callback number or a download is a lure."),
    combo("combo-reply-y-package", 12,
      [["reply-y-click"], ["package-toll", "customs-address-package", "benefit-etransfer-claim"]],
      "Combination: reply-Y + toll/package/benefit lure",
      "Reply-Y texts about tolls, parcels or benefits are mass smishing."),
    combo("combo-interview-job", 12,
      [["fake-interview-software"], ["job-task", "task-topup", "channel-shift", "malware-risky-file"]],
      "Combination: interview software + job-scam signals",
      "Interview software with other job-scam signs is malware or a fee scam."),
    combo("combo-oauth-doc", 12,
      [["oauth-consent", "oauth-scopes"], ["doc-share-signin", "doc-sharing-lure", "helpdesk", "bec-platform-impersonation"]],
      "Combination: app consent + shared-document lure",
      "A shared-document lure that asks for app consent takes over the mailbox without a password."),
    combo("combo-large-payment-context", 12,
      [["large-payment"], ["bank-change", "bec-remit-change", "bec-first-time-payee", "urgency", "secrecy", "irreversible-payment", "exec-impersonation"]],
      "Combination: large payment + change/pressure context",
      "A large payment combined with changed details or pressure is worth a phone call first."),
    combo("combo-account-problem-generic", 12,
      [["account-problem-notice", "action-required-notice"], ["generic-greeting", "verify-account-lure", "click-link-below"]],
      "Combination: account-problem notice + generic verify link",
      "An account alarm with a generic greeting or verify link is phishing."),
    combo("combo-refund-sendback", 12,
      [["refund-overpayment"], ["irreversible-payment", "callback-renewal", "fake-renewal", "urgency"]],
      "Combination: over-refund + send it back irreversibly",
      "An over-refund you must send back by gift card, crypto or wire is the refund scam."),
    combo("combo-mule-reshipping-job", 12,
      [["money-mule-forward", "reshipping-job"], ["job-task", "task-topup", "channel-shift", "irreversible-payment"]],
      "Combination: mule/reshipping work + job-scam signals",
      "Moving money or parcels as a job, with other job-scam signs, makes you part of the fraud."),
    combo("combo-giftcard-scratch-exec", 12,
      [["giftcard-scratch-codes"], ["exec-impersonation", "bec-exec-quick-task", "secrecy", "urgency", "family-emergency"]],
      "Combination: scratch-and-send codes + authority/secrecy",
      "Buying gift cards and sending the codes for a boss or relative in a hurry is a gift-card scam."),
  ];

  const define = (name, value) => Object.defineProperty(root, name, {
    value, writable: false, enumerable: true, configurable: false,
  });
  define("TOVALI_RULES_VERSION", VERSION);
  define("TOVALI_RULES", Object.freeze(RULES));
  define("TOVALI_COMBOS", Object.freeze(COMBOS));
  define("TOVALI_COMBO_BONUS", Engine.comboBonusOf(RULES, COMBOS));
})(typeof globalThis !== "undefined" ? globalThis : this);
