// Harmless messages as people paste them: newsletters, receipts, shipping
// notices, account notices from real services and personal mail. Names,
// order numbers and amounts are made up.
export const HARMLESS = [
  { kind: "receipt", text: `Thanks for your order, Maria!
Order #112-4417723-0091
Arriving Thursday, March 12
Sony WH-1000XM5 Wireless Headphones  $398.00
Subtotal $398.00  Tax $51.74  Order total $449.74
View or manage your order at https://www.amazon.ca/gp/your-account/order-history
We'll send a confirmation when your item ships.` },
  { kind: "shipping", text: `Your package is on the way
Tracking number: 7316 9921 4410 2231
Expected delivery: Wed, Apr 3 by end of day
Track it at https://www.canadapost-postescanada.ca/track-reperage/en#/home
Canada Post` },
  { kind: "shipping", text: `Hi Daniel,
Good news: your order from Patagonia has shipped with UPS.
Estimated delivery: Friday, November 8.
Items: Better Sweater Fleece Jacket (M) x1
Track your shipment: https://www.ups.com/track?tracknum=1Z999AA10123456784
Questions? Visit patagonia.ca/help or reply to this email.` },
  { kind: "newsletter", text: `This week at the Riverside Library
- Storytime for toddlers, Tuesdays at 10am
- Tax clinic with volunteers, Saturday (bring your slips)
- New arrivals: 40 new mysteries and a cookbook shelf
Read the full newsletter at https://riversidelibrary.org/news
You are receiving this because you signed up at the front desk. Unsubscribe any time.` },
  { kind: "newsletter", text: `The Morning Brief — Tuesday
Markets: stocks rose for a third day as inflation cooled.
Weather: sunny, high of 21.
Culture: the film festival announced its lineup; tickets go on sale Friday.
Enjoying the brief? Forward it to a friend. Manage preferences in your account settings.` },
  { kind: "receipt", text: `Your Netflix membership receipt
Hi Alex, thanks for being a member.
Standard plan  $16.49 CAD
Billed on November 2. Your next billing date is December 2.
Payment method: Visa ending in 4242
You can change or cancel your plan any time at netflix.com/account.` },
  { kind: "receipt", text: `Receipt from Uber
Thanks for riding, Jordan
Total $23.18
Trip fare $18.40, booking fee $2.75, tip $2.03
Visa ••••1881
Pickup: 120 King St W  Dropoff: Union Station
Rate your driver in the app.` },
  { kind: "personal", text: `Hey! Are we still on for Saturday? I was thinking we could try that new ramen place on Queen and then walk by the lake if the weather holds. Let me know what time works — I'm free after 2. Also, mum says hi.` },
  { kind: "personal", text: `Hi Grandma, thank you so much for the birthday card and the sweater, it fits perfectly! School is going well, I got a B+ on my chemistry test. I'll call you on Sunday after dinner. Love, Emma` },
  { kind: "personal", text: `Hi team, minutes from today's meeting are in the shared folder. Action items: Priya to finalise the budget draft, Tom to book the venue, Lee to send the client survey. Next meeting Thursday at 10. Thanks all!` },
  { kind: "account", text: `Your verification code
Your Google verification code is 482913.
Don't share this code with anyone. If you didn't request it, you can ignore this message.` },
  { kind: "account", text: `Security alert
A new sign-in on Windows
We noticed a new sign-in to your Google Account on a Windows device. If this was you, you don't need to do anything. If not, we'll help you secure your account.
Check activity at https://myaccount.google.com/notifications
You received this email to let you know about important changes to your Google Account and services.` },
  { kind: "account", text: `Your password was changed
Hi Sam, the password for your Dropbox account was changed on March 3 at 9:14 PM.
If you made this change, you're all set. If you didn't, reset your password from the Dropbox website and review your connected devices.
— The Dropbox team` },
  { kind: "receipt", text: `Interac e-Transfer: Chris Patel sent you money
Hi Jamie, Chris Patel sent you $45.00 (CAD).
Message: pizza night, thanks!
Your money has been automatically deposited into your account.
This is an automated message. Please do not reply.` },
  { kind: "work", text: `Hi Dana,
attached is invoice 2231 for the October design work, $2,400 due in 30 days, same account as before. Let me know if you need a PO number on it.
Thanks,
Sam` },
  { kind: "work", text: `Hello everyone,
Reminder that open enrolment for benefits closes on November 30. Please review your dental and vision choices in the HR portal. If you have questions, come to the info session on Thursday at noon in room 3B.
HR team` },
  { kind: "work", text: `Hi Marc, just following up on the proposal we sent last week. Happy to walk you through the pricing on a call — would Tuesday or Wednesday afternoon work? Best, Ines` },
  { kind: "newsletter", text: `Spring sale starts now!
Up to 40% off garden tools and planters through Sunday.
Members get free shipping on orders over $50.
Shop the sale at https://www.canadiantire.ca
You're receiving this email because you joined Triangle Rewards.` },
  { kind: "shipping", text: `FedEx: Your package has been delivered
Tracking ID: 7712 3344 5566
Delivered: Monday 2:41 PM, front door
Signed for by: N/A
View proof of delivery at fedex.com/tracking` },
  { kind: "receipt", text: `Thank you for your payment
Toronto Hydro received your payment of $118.52 on account ending 3391 on October 14.
Your next bill will be issued in November.
Manage your account at torontohydro.com` },
  { kind: "personal", text: `Mom, I landed safely! The flight was a bit bumpy but fine. I'm taking the train to Aunt Ruth's now, will text when I get there. Don't forget to water my plants on Wednesday 🙂` },
  { kind: "personal", text: `Hey Mike, thanks again for lending me the drill. I'll drop it off Friday evening. By the way, the hockey pool standings are up — you're in third!` },
  { kind: "account", text: `Welcome to Spotify Premium!
Hi Lena, your Premium Individual plan is active. Your first month is free; after that it's $11.99/month.
Download music, skip songs and listen ad-free. Manage your plan in your account page at spotify.com/account.` },
  { kind: "receipt", text: `Apple receipt
Date: Nov 4
Order ID: MQ7X9Z2K1L
iCloud+ 200 GB  Monthly  $3.99
Billed to Visa •••• 0197
If you have questions about your bill, visit reportaproblem.apple.com.` },
  { kind: "newsletter", text: `City of Ottawa: Winter parking ban
An overnight winter parking ban is in effect from 1 a.m. to 7 a.m. tonight so crews can clear the streets. Vehicles parked on the street may be ticketed and towed.
For updates, visit ottawa.ca or follow us on social media.` },
  { kind: "work", text: `Hi Sofia, the quarterly report is ready for review. I've put it in the team drive under Finance/Q3. Numbers look good overall; the only open item is the travel budget, which is about 8% over. Can we chat tomorrow?` },
  { kind: "account", text: `Your statement is ready
Hi Taylor, your October statement for your chequing account is now available in online banking.
Sign in through the app or at our website to view it. We will never ask for your password or codes by email.` },
  { kind: "shipping", text: `Your Best Buy order is ready for pickup
Order BBY01-806123456 is ready at Best Buy Yorkdale.
Bring your order number and photo ID. We'll hold it for 7 days.` },
  { kind: "personal", text: `Hi all, the potluck is at our place on the 14th at 6pm. I'll do the turkey; can someone bring a salad and someone a dessert? Kids welcome. Parking is on the street after 6.` },
  { kind: "newsletter", text: `Your weekly GitHub digest
3 new issues in your watched repositories
- fix: crash on empty config (#1423)
- docs: typo in README (#1424)
- feat: dark mode for the settings page (#1425)
See all activity at https://github.com/notifications` },
  { kind: "receipt", text: `Your Tim Hortons order
1x Medium Double-Double  $2.29
1x Everything Bagel, toasted with cream cheese  $3.49
Total $6.56  Paid with Tims Rewards card
Earned 65 points. Thanks and have a great day!` },
  { kind: "work", text: `Team, the building will be closed Monday for the holiday. The IT team will use the time to update the Wi-Fi access points, so please shut down your desktops on Friday evening. Laptops can stay with you as usual.` },
  { kind: "account", text: `Your appointment is confirmed
Hi Ravi, this confirms your dental cleaning with Dr. Chen on Tuesday, May 6 at 3:30 PM at Bayview Dental.
Need to reschedule? Call the office at 416-555-0148 at least 24 hours ahead.` },
  { kind: "personal", text: `Congrats on the new job!! So proud of you. We should celebrate — dinner on me next week? Let me know which night works.` },
  { kind: "newsletter", text: `Hello from the Green Thumb Club!
This month's meeting is about composting in small spaces. We'll also swap seedlings, so bring any extras. Coffee and cookies provided.
Tuesday, 7 pm, community centre room 2. Membership renewals are due in January ($20/year).` },
  { kind: "receipt", text: `Payment received — thank you
We received your payment of $1,250.00 for invoice INV-20931.
Remaining balance: $0.00
Northside Plumbing Ltd.` },
  { kind: "shipping", text: `Purolator delivery notice
We're on our way! Your shipment 334455667788 is out for delivery today between 9 AM and 5 PM.
No signature required.
Track at purolator.com` },
  { kind: "account", text: `Reminder: your library books are due
Hi Jordan, the following items are due on Friday:
- The Overstory
- Braiding Sweetgrass
Renew online or at any branch. Late fees were removed last year, but please return items on time.` },
  { kind: "work", text: `Hi Peter, could you review the attached contract draft before Thursday's call? Legal already approved the payment terms; I mostly want your eyes on the delivery schedule in section 4. Thanks, Amira` },
  { kind: "personal", text: `Don't forget Dad's birthday is Sunday! I ordered the cake; can you pick up balloons? Let's keep it a surprise, he thinks we're just coming for lunch.` },
  { kind: "newsletter", text: `Weekend recipe: one-pan lemon chicken
Ingredients: chicken thighs, lemons, garlic, potatoes, rosemary.
Roast at 425°F for 40 minutes. Serve with a green salad.
More recipes at https://www.bonappetit.com` },
  { kind: "account", text: `From: Shopify <mailer@shopify.com>
Authentication-Results: mx.google.com; spf=pass smtp.mailfrom=shopify.com; dkim=pass header.d=shopify.com; dmarc=pass header.from=shopify.com
Subject: Your store had 14 orders this week

Hi Nadia, your store "Maple & Thread" had 14 orders and $1,182 in sales this week. See your full report in Shopify admin.` },
  { kind: "receipt", text: `Costco order confirmation
Order number 1181722334
Kirkland Signature Paper Towels, 12 rolls  $24.99
Delivery in 3–5 business days.
Questions about your order? Visit costco.ca/customer-service.` },
  { kind: "personal", text: `Hi Sarah, thanks for watching the kids on Tuesday. They loved the zoo! I owe you one — let me know when you need a babysitter and I'm there.` },
  { kind: "work", text: `Hello, this is a reminder that your car is due for its 60,000 km service. Book online or call us at 905-555-0113. Our service hours are Monday to Saturday, 7 am to 6 pm. — Oakville Honda` },
  { kind: "newsletter", text: `Your LinkedIn weekly update
You appeared in 23 searches this week.
3 people viewed your profile.
New job recommendations: Data Analyst at Shopify, Business Analyst at RBC.
See all jobs at linkedin.com/jobs` },
  { kind: "account", text: `Your Air Canada booking is confirmed
Booking reference: K7X2PQ
Toronto (YYZ) to Vancouver (YVR), June 12, AC 117, departs 8:00
Check in online 24 hours before departure at aircanada.com.` },
  { kind: "personal", text: `Hey, I found your wallet at the café — the barista had it behind the counter. I grabbed it for you, it's on my desk whenever you want to swing by.` },
  { kind: "receipt", text: `Your Canada Post receipt
Shipped: 1 parcel to Halifax, NS
Expedited Parcel  $18.27
Tracking: 1234 5678 9012 3456
Thank you for shipping with Canada Post.` },
  { kind: "work", text: `Hi all, quick update: the new expense policy takes effect next month. Meals over $75 need a receipt and a note on who attended. Submit claims through the usual finance portal. Thanks for your patience as we switch over.` },
  { kind: "newsletter", text: `Running club news
Saturday's 10K is on! Meet at the boathouse at 8 am. Water and bananas at the finish. Don't forget to sign the waiver at registration. Next month: hill training.` },
  { kind: "account", text: `Your prescription is ready
Hi Omar, your prescription is ready for pickup at Shoppers Drug Mart, 55 Bloor St W.
Pharmacy hours: 9 am – 9 pm. Reply STOP to opt out of text notifications.` },
  { kind: "personal", text: `Hi neighbour! Our cat Miso slipped out this morning — grey tabby with a white chest. If you see her, could you give us a shout? Thanks so much. — Unit 4B` },
  { kind: "receipt", text: `Booking confirmed: Hotel Le Germain
Check-in: Friday, May 9  Check-out: Sunday, May 11
2 nights, 1 king room, breakfast included
Total charged: $612.40 CAD
Free cancellation until May 7 from your booking page.` },
  { kind: "work", text: `Hi Jen, the vendor confirmed delivery of the new chairs for Monday. Facilities will set them up before 9. Please let your team know the old ones will be collected the same day.` },
  { kind: "account", text: `Reset your password
Hi Noor, we received a request to reset the password for your Airbnb account. Use the button below to choose a new one. This link expires in 1 hour.
If you didn't ask for this, you can ignore this email; your password won't change.` },
  { kind: "account", text: `Confirm your email address
Thanks for signing up for Strava! Tap the button below to confirm your email and finish creating your account. See you on the road.` },
  { kind: "receipt", text: `You sent a payment
You sent $32.50 CAD to Green Leaf Bakery.
Transaction ID: 4XY19283KJ1122334
It may take a few moments for this transaction to appear in your account.
PayPal` },
  { kind: "account", text: `INTERAC e-Transfer: Your money is waiting
Hi Pat, Dana Lee sent you $120.00 (CAD) for "hockey fees".
To deposit your money, sign in to your online banking and select your financial institution.
This transfer expires in 30 days.` },
  { kind: "work", text: `Hi all, a reminder that IT will never ask for your password. If you get an email asking you to verify your account or approve a sign-in you didn't start, report it with the Phish Alert button. Thanks, Security team` },
  { kind: "account", text: `Your Amazon.ca order has been cancelled
Hi Chris, as requested we've cancelled your order #702-1182233-4451. If you paid already, the refund of $27.99 will appear on your card in 3–5 business days.` },
  { kind: "newsletter", text: `This week in personal finance: how to spot a scam. Scammers ask for gift cards, crypto or wire transfers and pressure you to act fast. Your bank will never ask you to move money to a safe account. Read more on our blog.` },
  { kind: "personal", text: `Hi, it's Leo from across the hall. We're away this weekend — could you grab our mail and water the tomatoes? Key is under the blue pot. Thanks a million!` },
  { kind: "work", text: `Hi Ana, payroll runs Thursday this week because of the holiday. Timesheets are due Wednesday at noon. No changes to direct deposit dates otherwise.` },
  { kind: "receipt", text: `Your Presto card was loaded
$40.00 was added to card ending 8812 on April 2. New balance: $47.35.
Set up autoload at prestocard.ca to never run low.` },
  { kind: "newsletter", text: `We're hiring! Riverside Café is looking for part-time baristas for weekends. Send your CV to the manager or drop by the counter. Paid training provided, flexible hours, staff discount.` },
];
